// @ts-check
// The console's native side, scripted by a test. One model serves two bodies:
// the Vitest transport (web/test/support/fakeNative.ts) delivers in-process,
// the Chromium fixture (console-fixture.mjs) carries calls from the page
// through a Playwright binding and pushes channel messages into the page.
//
//   fake.reply('wallet_status', walletStatus())      a fixed reply
//   fake.reject('chain_info', commandError(...))     a fixed rejection
//   fake.reply('x', v, { delayMs: 50 })             either, after a delay
//   fake.on('gateway_chat_stream', async (args, call) => {
//     const ch = call.channel();                     the `channel` argument
//     await ch.deliver(1, b); await ch.deliver(0, a); await ch.end();
//     return null;                                   the reply; throw for a rejection
//   });
//   const held = fake.hold('node_status');           answered when the test says
//   (await held.next()).resolve(snapshot);
//
// Unscripted commands reject as the shell does for an unknown name. Every call
// is logged, in arrival order, with its arguments as they crossed the bridge.

export const CHANNEL_PREFIX = '__CHANNEL__:';

/**
 * @typedef {{ index: number, message?: unknown, end?: boolean }} Delivery
 * @typedef {(id: number, delivery: Delivery) => unknown} Deliver
 * @typedef {{ cmd: string, args: Record<string, any> }} Call
 * @typedef {{ ok: unknown } | { err: unknown }} Envelope
 *
 * @typedef {object} ChannelPusher
 * @property {number} id
 * @property {(message: unknown) => Promise<void>} send  the next message, in index order
 * @property {(index: number, message: unknown) => Promise<void>} deliver  a message under any index
 * @property {(index?: number) => Promise<void>} end  the end marker, by default after the last message
 *
 * @typedef {object} CallContext
 * @property {string} cmd
 * @property {Record<string, any>} args
 * @property {(key?: string) => ChannelPusher} channel  the channel passed under `key` ("channel")
 *
 * @typedef {(args: Record<string, any>, call: CallContext) => unknown} Handler
 *
 * @typedef {object} HeldCall
 * @property {Record<string, any>} args
 * @property {(key?: string) => ChannelPusher} channel
 * @property {(value?: unknown) => void} resolve
 * @property {(value: unknown) => void} reject
 */

/** @param {number} ms */
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class FakeNative {
  /** @type {Call[]} */
  calls = [];
  /** @type {Map<string, Handler>} */
  #handlers = new Map();
  /** @type {(() => boolean)[]} */
  #waiters = [];
  /** @type {Deliver} */
  #deliver;

  /** @param {Deliver} deliver  how a channel message reaches the page */
  constructor(deliver) {
    this.#deliver = deliver;
  }

  /**
   * Scripts a command; the handler's return value is the reply, a thrown value the rejection.
   * @param {string} cmd @param {Handler} handler
   */
  on(cmd, handler) {
    this.#handlers.set(cmd, handler);
    return this;
  }

  /** @param {string} cmd @param {unknown} value @param {{ delayMs?: number }} [options] */
  reply(cmd, value, { delayMs = 0 } = {}) {
    return this.on(cmd, async () => {
      if (delayMs) await wait(delayMs);
      return value;
    });
  }

  /** @param {string} cmd @param {unknown} value @param {{ delayMs?: number }} [options] */
  reject(cmd, value, { delayMs = 0 } = {}) {
    return this.on(cmd, async () => {
      if (delayMs) await wait(delayMs);
      throw value;
    });
  }

  /**
   * Holds every call of `cmd` until the test answers it; `next()` gives the
   * calls in arrival order.
   * @param {string} cmd
   */
  hold(cmd) {
    /** @type {HeldCall[]} */
    const waiting = [];
    /** @type {((held: HeldCall) => void)[]} */
    const takers = [];
    this.on(
      cmd,
      (args, call) =>
        new Promise((resolve, reject) => {
          const held = { args, channel: call.channel, resolve, reject };
          const taker = takers.shift();
          if (taker) taker(held);
          else waiting.push(held);
        }),
    );
    return {
      /** @returns {Promise<HeldCall>} */
      next: () => {
        const held = waiting.shift();
        return held ? Promise.resolve(held) : new Promise((resolve) => takers.push(resolve));
      },
    };
  }

  /** The arguments of each call of `cmd`, in order. @param {string} cmd */
  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /**
   * Resolves with the arguments of the `count`-th call of `cmd` once it has come.
   * @param {string} cmd @param {number} [count]
   * @returns {Promise<Record<string, any>>}
   */
  waitForCall(cmd, count = 1, { timeout = 30000 } = {}) {
    // A call that never comes fails the test with its name and the calls made,
    // instead of holding the whole file until the runner's own limit.
    return new Promise((resolve, reject) => {
      /** @type {ReturnType<typeof setTimeout> | undefined} */
      let timer;
      const check = () => {
        const args = this.callsOf(cmd);
        if (args.length < count) return false;
        clearTimeout(timer);
        resolve(args[count - 1]);
        return true;
      };
      if (check()) return;
      this.#waiters.push(check);
      timer = setTimeout(() => {
        const made = this.callsOf(cmd).length;
        reject(new Error(`call ${count} of ${cmd} never came (${made} made; calls: ${this.calls.map((c) => c.cmd).join(' ')})`));
      }, timeout);
    });
  }

  /**
   * A pusher for the channel a call passed (its wire form "__CHANNEL__:<id>").
   * @param {unknown} wire
   * @returns {ChannelPusher}
   */
  channel(wire) {
    if (typeof wire !== 'string' || !wire.startsWith(CHANNEL_PREFIX)) {
      throw new Error(`not a channel argument: ${JSON.stringify(wire)}`);
    }
    const id = Number(wire.slice(CHANNEL_PREFIX.length));
    let next = 0;
    const push = async (/** @type {Delivery} */ delivery) => {
      await this.#deliver(id, delivery);
    };
    return {
      id,
      send: (message) => push({ index: next++, message }),
      deliver: (index, message) => {
        next = Math.max(next, index + 1);
        return push({ index, message });
      },
      end: (index = next) => push({ index, end: true }),
    };
  }

  /**
   * Answers one call with the envelope the web view's message handler gives.
   * @param {string} cmd @param {Record<string, any>} args
   * @returns {Promise<Envelope>}
   */
  async invoke(cmd, args) {
    this.calls.push({ cmd, args });
    this.#waiters = this.#waiters.filter((check) => !check());
    const handler = this.#handlers.get(cmd);
    if (!handler) return { err: `Command ${cmd} not found` };
    /** @type {CallContext} */
    const call = { cmd, args, channel: (key = 'channel') => this.channel(args[key]) };
    try {
      const ok = await handler(args, call);
      return { ok: ok === undefined ? null : ok };
    } catch (err) {
      // A test's own mistake shows up as a readable text, not as an empty object.
      return { err: err instanceof Error ? err.message : err };
    }
  }
}
