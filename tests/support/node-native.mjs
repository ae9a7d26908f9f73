// @ts-check
// The native side of the node pillar as a working machine answers it, for the
// Vitest and Chromium tests of the node views alike: a test changes only the
// replies it is about.
import { WALLET, chainInfo } from './console-records.mjs';

/** @typedef {import('./fake-native.mjs').FakeNative} FakeNative */

/**
 * Scripts every call the setup wizard makes so that each of its gates can be
 * met: no saved settings, the test chain, a reachable Ollama with two models,
 * a wallet key with a balance, a save that succeeds.
 * @param {FakeNative} fake
 */
export const wizardNative = (fake) =>
  fake
    .reply('node_config_get', null)
    .reply('chain_info', chainInfo())
    .reply('ollama_preflight', { ok: true, version: '0.5.7' })
    .reply('ollama_models', { models: [{ name: 'llama3.2' }, { name: 'qwen2.5' }] })
    .reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'none' } })
    .reply('chain_token_balance', { wei: '2500000000000000000000' })
    .reply('node_config_save', null);

/**
 * What the node pillar calls when it opens on a native side that answers none
 * of it: the state (refused, so idle), then the setup wizard's opening.
 */
export const NODE_OPENING_CALLS = Object.freeze([
  'node_status',
  'node_config_get',
  'chain_info',
  'ollama_preflight',
  'wallet_status',
]);
