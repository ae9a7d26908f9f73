import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Channel, invoke } from '../src/bridge/ipc';
import { installFakeNative } from './support/fakeNative';

// The scripted native side later screens are tested against: it must answer
// like the shell, or those tests prove nothing.

let fake: ReturnType<typeof installFakeNative>;

beforeEach(() => {
  fake = installFakeNative();
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

describe('the scripted native side', () => {
  it('rejects an unscripted command as the shell does', async () => {
    await expect(invoke('wallet_status')).rejects.toBe('Command wallet_status not found');
  });

  it('logs each call with its arguments as they crossed the bridge', async () => {
    fake.reply('gateway_chat_stream', null);
    const channel = new Channel();
    await invoke('gateway_chat_stream', { bodyJson: '{}', channel, dropped: undefined });
    expect(fake.calls).toEqual([{ cmd: 'gateway_chat_stream', args: { bodyJson: '{}', channel: `__CHANNEL__:${channel.id}` } }]);
  });

  it('answers a reply given as undefined with null, as JSON carries it', async () => {
    fake.on('node_config_save', () => undefined);
    await expect(invoke('node_config_save', { config: {} })).resolves.toBeNull();
  });

  it('answers a delayed reply only once its delay has passed', async () => {
    vi.useFakeTimers();
    fake.reply('node_status', { state: 'idle' }, { delayMs: 500 });
    let answered = false;
    const reply = invoke('node_status').then((r) => ((answered = true), r));
    await vi.advanceTimersByTimeAsync(499);
    expect(answered).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(reply).resolves.toEqual({ state: 'idle' });
  });

  it('holds calls until the test answers them, in arrival order', async () => {
    const held = fake.hold('chain_tx_status');
    const first = invoke('chain_tx_status', { txHash: '0x1' });
    const second = invoke('chain_tx_status', { txHash: '0x2' });
    const a = await held.next();
    const b = await held.next();
    expect([a.args, b.args]).toEqual([{ txHash: '0x1' }, { txHash: '0x2' }]);
    b.resolve({ status: 'success' });
    a.reject('receipt lookup failed');
    await expect(second).resolves.toEqual({ status: 'success' });
    await expect(first).rejects.toBe('receipt lookup failed');
  });

  it('waits for a call that has not come yet', async () => {
    fake.reply('smoke_ready', 1);
    const seen = fake.waitForCall('smoke_ready', 2);
    await invoke('smoke_ready');
    await invoke('smoke_ready', { again: true });
    await expect(seen).resolves.toEqual({ again: true });
  });

  it('turns an Error thrown by a script into a readable rejection', async () => {
    fake.on('chain_info', () => {
      throw new Error('script bug');
    });
    await expect(invoke('chain_info')).rejects.toBe('script bug');
  });

  it('refuses to push to an argument that is not a channel', () => {
    expect(() => fake.channel('nope')).toThrow('not a channel argument: "nope"');
  });
});
