import { describe, expect, it } from 'vitest';
import {
  confirmationChainName,
  isFaucetOff,
  needsSpendConfirmation,
  parseCapHours,
  parseFundingAmount,
  UNKNOWN_CHAIN,
} from '../src/funding/rules';
import { commandError } from '../../tests/support/console-records.mjs';

const WHOLE = 'Duration must be a whole number of hours.';
const RANGE = 'Duration must be between 1 and 87600 hours.';

describe('parseCapHours', () => {
  it.each([
    [' 24 ', { ok: true, value: 24 }],
    ['1', { ok: true, value: 1 }],
    ['87600', { ok: true, value: 87600 }],
    ['0024', { ok: true, value: 24 }],
    ['0', { ok: false, error: RANGE }],
    ['87601', { ok: false, error: RANGE }],
    ['9007199254740993', { ok: false, error: RANGE }],
    ['1.5', { ok: false, error: WHOLE }],
    ['-3', { ok: false, error: WHOLE }],
    ['1e3', { ok: false, error: WHOLE }],
    ['', { ok: false, error: WHOLE }],
    ['٣', { ok: false, error: WHOLE }],
  ])('%j', (text, expected) => {
    expect(parseCapHours(text)).toEqual(expected);
  });
});

describe('parseFundingAmount', () => {
  it.each([
    ['1.5', { ok: true, value: 1_500_000_000_000_000_000n }],
    ['0.0000000000000000019', { ok: true, value: 1n }],
    ['100', { ok: true, value: 100n * 10n ** 18n }],
    ['0', { ok: false, error: 'Enter an amount greater than 0.' }],
    ['0.0000000000000000001', { ok: false, error: 'Enter an amount greater than 0.' }],
    ['abc', { ok: false, error: 'Enter a valid positive amount.' }],
    ['-1', { ok: false, error: 'Enter a valid positive amount.' }],
    ['1e18', { ok: false, error: 'Enter a valid positive amount.' }],
  ])('%j', (text, expected) => {
    expect(parseFundingAmount(text)).toEqual(expected);
  });
});

describe('isFaucetOff', () => {
  it.each([
    ['the native not-found rewording', commandError('not_found', 'The faucet is not enabled on this gateway.'), true],
    ['a 404 under another kind', commandError('internal_error', 'gone', { status: 404 }), true],
    ['"faucet not enabled" in a text', 'faucet not enabled', true],
    ['"not enabled" in any case', commandError('forbidden', 'Faucet Not Enabled here'), true],
    ['a bare 404 in the message', commandError('unreachable', 'gateway said 404'), true],
    ['a rate limit', commandError('faucet_refused', 'Faucet rate limit reached — try again later (one claim per address).'), false],
    ['an invalid address', commandError('invalid_request', 'That address was rejected as invalid by the faucet.'), false],
    ['a number containing 404', commandError('unreachable', 'port 14040 refused'), false],
  ])('%s', (_name, rejection, off) => {
    expect(isFaucetOff(rejection)).toBe(off);
  });
});

describe('the mainnet confirmation rule', () => {
  it.each([
    ['an applied testnet reply', { chainName: 'Arbitrum Sepolia', isMainnet: false, known: true }, false, 'Arbitrum Sepolia'],
    ['an applied mainnet reply', { chainName: 'Arbitrum One', isMainnet: true, known: true }, true, 'Arbitrum One'],
    ['no reply (failed or dropped)', UNKNOWN_CHAIN, true, 'mainnet'],
  ])('%s', (_name, chain, confirm, name) => {
    expect(needsSpendConfirmation(chain)).toBe(confirm);
    expect(confirmationChainName(chain)).toBe(name);
  });
});
