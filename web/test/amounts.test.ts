import { describe, expect, it } from 'vitest';
import {
  chainLabel,
  estimateCostWei,
  estimateTokens,
  formatWei,
  formatWeiExact,
  isTestnetChain,
  parseTokenAmount,
} from '../src/shared/amounts';

const TOKEN = 10n ** 18n;
// 123456.789012345678901234 tokens: more decimals than wei can hold, so the
// last six digits are whole wei beyond the 18th decimal.
const MANY_DIGITS = '123456789012345678901234';

describe('formatWei', () => {
  it.each([
    ['1.5 tokens', (15n * 10n ** 17n).toString(), 6, '1.5'],
    ['one token', TOKEN.toString(), 6, '1'],
    ['two tokens, no point', (2n * TOKEN).toString(), 6, '2'],
    ['1 wei with 6 digits', '1', 6, '0'],
    ['1 wei with 18 digits', '1', 18, '0.000000000000000001'],
    ['many digits cut to 6, not rounded', MANY_DIGITS, 6, '123456.789012'],
    ['many digits cut to 10', MANY_DIGITS, 10, '123456.7890123456'],
    ['0.999999999 tokens stays below 1', '999999999000000000', 6, '0.999999'],
    ['a text with a letter', '12a4', 6, '0'],
    ['an empty text', '', 6, '0'],
    ['only a sign', '-', 6, '0'],
    ['a negative zero', '-000', 6, '0'],
    ['a negative amount', (-15n * 10n ** 17n).toString(), 6, '-1.5'],
    ['a negative amount that cuts to nothing', '-1', 6, '0'],
    ['blanks around', '  2000000000000000000\n', 6, '2'],
    ['a plus sign', '+1', 6, '0'],
    ['a decimal point', '1.5', 6, '0'],
    ['leading zeros', '0001500000000000000000', 6, '1.5'],
  ])('%s', (_name, wei, digits, expected) => {
    expect(formatWei(wei, digits)).toBe(expected);
  });

  it('shows 6 fraction digits unless told otherwise', () => {
    expect(formatWei(MANY_DIGITS)).toBe('123456.789012');
  });
});

describe('formatWeiExact', () => {
  it.each([
    [BigInt(MANY_DIGITS), '123456.789012345678901234'],
    [TOKEN, '1'],
    [1n, '0.000000000000000001'],
    [-1n, '-0.000000000000000001'],
    [0n, '0'],
  ])('%s wei → %s', (wei, expected) => {
    expect(formatWeiExact(wei)).toBe(expected);
  });
});

describe('parseTokenAmount', () => {
  it.each([
    ['1.', TOKEN],
    ['.5', 5n * 10n ** 17n],
    ['1', TOKEN],
    ['0', 0n],
    [' 2.25 ', 225n * 10n ** 16n],
    ['1.12345678901234567890', 1123456789012345678n],
    ['1e3', null],
    ['-1', null],
    ['', null],
    ['.', null],
    ['1,000', null],
    ['1.2.3', null],
    ['+1', null],
    ['１', null],
  ])('%j → %s', (text, expected) => {
    expect(parseTokenAmount(text)).toBe(expected);
  });
});

describe('estimates', () => {
  it.each([
    ['', 1],
    ['abcd', 1],
    ['abcde', 2],
    ['😀😀', 1],
    ['😀😀😀', 2],
  ])('estimateTokens(%j) = %d, counting UTF-16 units', (text, tokens) => {
    expect(estimateTokens(text)).toBe(tokens);
  });

  it('prices the estimate in whole wei beyond what a float holds', () => {
    expect(estimateCostWei('abcde', '9007199254740993000')).toBe('18014398509481986000');
  });
});

describe('chains', () => {
  it.each([
    [42161, 'Arbitrum One (mainnet)', false],
    [421614, 'Arbitrum Sepolia (testnet)', true],
    [1, 'chain 1', false],
    [null, 'resolving…', false],
  ])('%s is %s', (chainId, label, testnet) => {
    expect(chainLabel(chainId)).toBe(label);
    expect(isTestnetChain(chainId)).toBe(testnet);
  });
});
