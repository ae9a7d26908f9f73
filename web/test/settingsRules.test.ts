import { describe, expect, it } from 'vitest';
import {
  balanceText,
  checkMessage,
  diagnosticsText,
  installMessage,
  isLinked,
  isSyncPausedByUnpairing,
  nodeFields,
  pairingSecondsLeft,
  readNodeSettings,
  scopeAfter,
  splitModels,
  stakeDigits,
} from '../src/features/settings/rules';
import { isPrivateKeyText } from '../src/wallet/keys';

const HEX = 'ab'.repeat(32);

describe('wallet balance text', () => {
  it.each([
    [null, '0'],
    ['0', '0'],
    ['1234567890000000000', '1.2345'],
    ['500000000000000', '0.0005'],
    ['49999999999999', '0'],
    ['1000000000000000000', '1'],
    ['10000000000000000000000', '10000'],
    ['1999900000000000000', '1.9999'],
    ['-1500000000000000000', '-1.5'],
    // The text is not checked for digits; it is cut as it stands.
    ['12x4567890000000000', '1.2x45'],
  ])('%s wei shows %s', (wei, shown) => {
    expect(balanceText(wei)).toBe(shown);
  });
});

describe('importable key', () => {
  it.each([
    [HEX, true],
    [`0x${HEX}`, true],
    [`  0x${HEX}\n`, true],
    [HEX.toUpperCase(), true],
    [HEX.slice(1), false],
    [`0X${HEX}`, false],
    [`${HEX.slice(0, 10)} ${HEX.slice(10)}`, false],
    [`${HEX}0`, false],
    ['g'.repeat(64), false],
    ['', false],
  ])('%j: %s', (text, ok) => {
    expect(isPrivateKeyText(text)).toBe(ok);
  });
});

describe('node preference fields', () => {
  it.each([
    ['llama3.2,', ['llama3.2']],
    ['llama3.2, ', ['llama3.2']],
    ['llama3.2,qwen2', ['llama3.2', 'qwen2']],
    [' a , ,b,,', ['a', 'b']],
    ['', []],
  ])('models %j split into %j', (text, models) => {
    expect(splitModels(text)).toEqual(models);
  });

  it.each([
    ['1000', '1000'],
    ['1,500.5 VELM', '15005'],
    ['-20', '20'],
    ['', ''],
  ])('stake %j keeps %j', (text, kept) => {
    expect(stakeDigits(text)).toBe(kept);
  });

  it.each([
    [null, null],
    [[1, 2], null],
    ['text', null],
    [{}, {}],
    [{ ollamaUrl: 'http://x', extra: 1 }, { ollamaUrl: 'http://x', extra: 1 }],
  ])('settings reply %j reads as %j', (reply, settings) => {
    expect(readNodeSettings(reply)).toEqual(settings);
  });

  it('shows empty fields and a stake of 1000 for empty settings, the members otherwise', () => {
    expect(nodeFields({})).toEqual({ gatewayWsUrl: '', ollamaUrl: '', models: '', stakeVelmDecimal: '1000', autoFaucet: false });
    expect(
      nodeFields({ gatewayWsUrl: null, ollamaUrl: 'http://127.0.0.1:11434', models: ['a', 'b'], stakeVelmDecimal: '2500', autoFaucet: true }),
    ).toEqual({ gatewayWsUrl: '', ollamaUrl: 'http://127.0.0.1:11434', models: 'a,b', stakeVelmDecimal: '2500', autoFaucet: true });
  });
});

describe('account status', () => {
  const T = 1_000_000;
  it.each([
    ['650 s, just read', { paired: true, secondsRemaining: 650 }, T, 650, true],
    ['650 s, 49.9 s later', { paired: true, secondsRemaining: 650 }, T + 49_900, 601, true],
    ['650 s, 650 s later', { paired: true, secondsRemaining: 650 }, T + 650_000, 0, false],
    ['650 s, 2,000 s later', { paired: true, secondsRemaining: 650 }, T + 2_000_000, 0, false],
    ['a clock behind the reply', { paired: true, secondsRemaining: 30 }, T - 5_000, 30, true],
    ['no secondsRemaining', { paired: true }, T + 9_999_000, null, true],
    ['not paired', { paired: false }, T, null, false],
  ])('%s', (_name, status, now, left, linked) => {
    expect(pairingSecondsLeft(status, T, now)).toBe(left);
    expect(isLinked(status, pairingSecondsLeft(status, T, now))).toBe(linked);
  });

  it.each([
    [{ paired: true, userId: 'user-7' }, 'user-7'],
    [{ paired: false }, null],
    [{ paired: true }, undefined],
    [{ paired: true, userId: '' }, undefined],
  ])('status %j sets the user scope to %j (undefined: unchanged)', (status, scope) => {
    expect(scopeAfter(status)).toBe(scope);
  });

  it.each([
    ['https://chat.x', 'local', 'unpaired', true],
    ['https://chat.x', 'local', 'Token UNPAIRED by the service', true],
    ['https://chat.x', 'local', 'chat service returned 500', false],
    ['https://chat.x', 'synced', 'unpaired', false],
    ['https://chat.x', 'local', null, false],
    ['', 'local', 'unpaired', false],
  ])('sync at %j, %s, %j: paused by unpairing %s', (url, status, lastError, paused) => {
    expect(isSyncPausedByUnpairing(url, status, lastError)).toBe(paused);
  });
});

describe('update and about texts', () => {
  it.each([
    [{ available: false }, 'you are on the latest version.'],
    [{ available: true, version: '0.4.0' }, 'update available — v0.4.0 — install below.'],
    [{ available: true }, 'update available — install below.'],
    [{ available: 'yes', version: '0.4.0' }, 'you are on the latest version.'],
  ])('check reply %j: %s', (reply, message) => {
    expect(checkMessage(reply)).toBe(message);
  });

  it.each([
    [{ restarted: true }, 'update installed.'],
    [{ restarted: false }, 'you are on the latest version.'],
    [{}, 'install finished — quit and reopen Velmora to apply it.'],
    [null, 'install finished — quit and reopen Velmora to apply it.'],
  ])('install reply %j: %s', (reply, message) => {
    expect(installMessage(reply)).toBe(message);
  });

  it('writes the diagnostics as two lines', () => {
    expect(diagnosticsText('0.3.5', '0xabc')).toBe('Velmora Desktop v0.3.5\nwallet: 0xabc');
    expect(diagnosticsText('?', null)).toBe('Velmora Desktop v?\nwallet: none');
  });
});
