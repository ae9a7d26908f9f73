import { afterEach, describe, expect, it, vi } from 'vitest';
import { Channel, invoke, pushChannelBatch, pushChannelMessage, setTransport, webkitTransport } from '../src/bridge/ipc';

afterEach(() => {
  setTransport(webkitTransport);
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe('Channel', () => {
  it('hands out-of-order messages over in index order, once each', () => {
    const got: unknown[] = [];
    const ch = new Channel<string>((m) => got.push(m));
    ch.deliver({ index: 2, message: 'c' });
    ch.deliver({ index: 0, message: 'a' });
    expect(got).toEqual(['a']);
    ch.deliver({ index: 0, message: 'a again' });
    ch.deliver({ index: 1, message: 'b' });
    expect(got).toEqual(['a', 'b', 'c']);
  });

  it('ends only after the messages before an early end marker', () => {
    const got: unknown[] = [];
    const ch = new Channel<number>((m) => got.push(m));
    ch.deliver({ index: 0, message: 0 });
    ch.deliver({ index: 3, end: null });
    ch.deliver({ index: 1, message: 1 });
    expect(ch.open).toBe(true);
    ch.deliver({ index: 2, message: 2 });
    expect(got).toEqual([0, 1, 2]);
    expect(ch.open).toBe(false);
    pushChannelMessage(ch.id, { index: 3, message: 'late' });
    expect(got).toEqual([0, 1, 2]);
  });

  it('is reached through the page-wide push entry and serialises as its wire form', () => {
    const ch = new Channel();
    const handler = vi.fn();
    ch.onmessage = handler;
    pushChannelMessage(ch.id, { index: 0, message: { event: 'delta', content: 'hi' } });
    (window as unknown as { __velmoraIpc: { push: typeof pushChannelMessage } }).__velmoraIpc.push(ch.id, {
      index: 1,
      message: 'x',
    });
    expect(handler.mock.calls).toEqual([[{ event: 'delta', content: 'hi' }], ['x']]);
    expect(JSON.stringify({ channel: ch })).toBe(`{"channel":"__CHANNEL__:${ch.id}"}`);
    pushChannelMessage(ch.id, { index: 2, end: true });
    expect(ch.open).toBe(false);
  });

  it('takes a batch as one push per pair, in order, across channels and end markers', () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const chA = new Channel<string>((m) => a.push(m));
    const chB = new Channel<string>((m) => b.push(m));
    const ipc = (window as unknown as { __velmoraIpc: { pushBatch: typeof pushChannelBatch } }).__velmoraIpc;
    ipc.pushBatch([
      [chA.id, { index: 1, message: 'a1' }],
      [chB.id, { index: 0, message: 'b0' }],
      [chA.id, { index: 0, message: 'a0' }],
      [chA.id, { index: 2, end: true }],
      [chA.id, { index: 2, message: 'after the end' }],
      [12345, { index: 0, message: 'no such channel' }],
    ]);
    expect(a).toEqual(['a0', 'a1']);
    expect(b).toEqual(['b0']);
    expect(chA.open).toBe(false);
    expect(chB.open).toBe(true);
    // Malformed batches and pairs are skipped, not thrown.
    expect(() => pushChannelBatch(null as never)).not.toThrow();
    pushChannelBatch([null as never, [chB.id, { index: 1, message: 'b1' }]]);
    expect(b).toEqual(['b0', 'b1']);
    pushChannelMessage(chB.id, { index: 2, end: true });
  });

  it('keeps delivering when a handler throws', () => {
    const got: unknown[] = [];
    const ch = new Channel<number>((m) => {
      got.push(m);
      if (m === 0) throw new Error('handler bug');
    });
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    ch.deliver({ index: 0, message: 0 });
    ch.deliver({ index: 1, message: 1 });
    expect(got).toEqual([0, 1]);
    spy.mockRestore();
  });
});

describe('invoke', () => {
  it('goes through a replaced transport unchanged', async () => {
    const calls: unknown[] = [];
    setTransport({
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'bad') throw { kind: 'invalid_request', message: 'nope', status: 400 };
        return 42;
      },
    });
    await expect(invoke('good', { a: 1 })).resolves.toBe(42);
    await expect(invoke('bad')).rejects.toEqual({ kind: 'invalid_request', message: 'nope', status: 400 });
    expect(calls).toEqual([
      ['good', { a: 1 }],
      ['bad', {}],
    ]);
  });

  it('speaks the web view message protocol: JSON text out, {ok}|{err} envelope back', async () => {
    const posted: string[] = [];
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        velmora: {
          postMessage: async (text: string) => {
            posted.push(text);
            const { cmd } = JSON.parse(text);
            return JSON.stringify(cmd === 'fail' ? { err: 'Command fail not found' } : { ok: null });
          },
        },
      },
    };
    const ch = new Channel();
    await expect(invoke('smoke_ready', { channel: ch })).resolves.toBeNull();
    await expect(invoke('fail')).rejects.toBe('Command fail not found');
    expect(JSON.parse(posted[0])).toEqual({ cmd: 'smoke_ready', args: { channel: `__CHANNEL__:${ch.id}` } });
  });

  it('rejects plainly when there is no native side', async () => {
    await expect(invoke('smoke_ready')).rejects.toBe('native bridge unavailable');
  });
});
