import { describe, expect, it } from 'vitest';
import { shortenHash, shortenId, shortenMiddle, shortenTxHash, shortenWalletLabel } from '../src/shared/text';

const chars = (n: number) => 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(2).slice(0, n);

describe('shortenMiddle presets', () => {
  it.each([
    ['funding hashes at 25', shortenTxHash, 25, chars(25)],
    ['funding hashes at 26', shortenTxHash, 26, 'abcdefghijkl…qrstuvwxyz'],
    ['withdrawal and node card at 18', shortenHash, 18, chars(18)],
    ['withdrawal and node card at 19', shortenHash, 19, 'abcdefghij…nopqrs'],
    ['Network and Settings at 12', shortenId, 12, chars(12)],
    ['Network and Settings at 13', shortenId, 13, 'abcdef…jklm'],
  ])('%s', (_name, shorten, length, expected) => {
    expect(shorten(chars(length))).toBe(expected);
  });

  it.each([
    [21, chars(21)],
    [22, 'abcdefghij…opqrstuv'],
  ])('the generic form with 10 and 8 leaves %d characters as %s', (length, expected) => {
    expect(shortenMiddle(chars(length), 10, 8)).toBe(expected);
  });

  it.each([
    ['an address', '0x8ba1f109551bD432803012645Ac136ddd64DBA72', '0x8ba1…BA72'],
    ['a short text, which is still cut', 'abc', 'abc…abc'],
    ['an empty text', '', ''],
    ['a missing text', undefined, ''],
  ])('the chat wallet label shortens %s', (_name, text, expected) => {
    expect(shortenWalletLabel(text)).toBe(expected);
  });
});
