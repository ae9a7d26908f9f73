// The console's only road to the native side: named commands with a JSON
// argument object, answered by one JSON reply or a rejection, plus channels
// through which the native side pushes ordered messages while a command runs.

export type Args = Record<string, unknown>;

/** Carries one command call to the native side and back. */
export interface Transport {
  invoke(cmd: string, args: Args): Promise<unknown>;
}

/** The reply envelope the native message handler answers with (as JSON text). */
type Envelope = { ok: unknown } | { err: unknown };

interface NativeHandler {
  postMessage(message: string): Promise<unknown>;
}

function nativeHandler(): NativeHandler | undefined {
  const w = window as unknown as { webkit?: { messageHandlers?: { velmora?: NativeHandler } } };
  return w.webkit?.messageHandlers?.velmora;
}

/** The web view's script-message handler, as the native shell registers it. */
export const webkitTransport: Transport = {
  async invoke(cmd, args) {
    const handler = nativeHandler();
    if (!handler) throw 'native bridge unavailable';
    const raw = await handler.postMessage(JSON.stringify({ cmd, args }));
    const envelope = (typeof raw === 'string' ? JSON.parse(raw) : raw) as Envelope;
    if (envelope && typeof envelope === 'object' && 'ok' in envelope) return envelope.ok;
    throw (envelope as { err: unknown }).err;
  },
};

let transport: Transport = webkitTransport;

/** Replaces the transport (tests); returns the previous one. */
export function setTransport(next: Transport): Transport {
  const previous = transport;
  transport = next;
  return previous;
}

/** Hands the call to the shell and returns its promise unchanged. */
export function invoke<T = unknown>(cmd: string, args: Args = {}, _options?: unknown): Promise<T> {
  return transport.invoke(cmd, args) as Promise<T>;
}

type Delivery = { index: number; message?: unknown; end?: unknown };

const channels = new Map<number, Channel<any>>();

function nextCallbackId(): number {
  const buf = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(buf);
    const id = buf[0];
    if (id !== 0 && !channels.has(id)) return id;
  }
}

/**
 * A stream of messages from the native side. Messages can reach the page out
 * of order; they are handed to `onmessage` exactly once each, in index order.
 */
export class Channel<T = unknown> {
  readonly id: number;
  #next = 0;
  #pending = new Map<number, T>();
  #end: number | undefined;
  #handler: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.#handler = onmessage;
    this.id = nextCallbackId();
    channels.set(this.id, this);
  }

  set onmessage(handler: (message: T) => void) {
    this.#handler = handler;
  }

  get onmessage(): (message: T) => void {
    return this.#handler;
  }

  /** Applies one delivery from the native side. */
  deliver(delivery: Delivery): void {
    if (!delivery || typeof delivery !== 'object' || typeof delivery.index !== 'number') return;
    if ('end' in delivery) {
      if (delivery.index === this.#next) this.#close();
      else this.#end = delivery.index;
      return;
    }
    if (delivery.index !== this.#next) {
      if (delivery.index > this.#next) this.#pending.set(delivery.index, delivery.message as T);
      return;
    }
    this.#hand(delivery.message as T);
    while (this.#pending.has(this.#next)) {
      const message = this.#pending.get(this.#next) as T;
      this.#pending.delete(this.#next);
      this.#hand(message);
    }
    if (this.#end !== undefined && this.#next === this.#end) this.#close();
  }

  #hand(message: T): void {
    this.#next += 1;
    try {
      this.#handler(message);
    } catch (e) {
      console.error('channel handler failed', e);
    }
  }

  #close(): void {
    channels.delete(this.id);
    this.#pending.clear();
  }

  /** Whether the channel still receives messages. */
  get open(): boolean {
    return channels.has(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/**
 * A handle on an object the shell keeps on the console's behalf (an offered
 * update, downloaded bytes). Only its id crosses the bridge; closing it lets
 * the shell drop the object.
 */
export class Resource {
  constructor(readonly rid: number) {}

  close(): Promise<void> {
    return invoke<void>('plugin:resources|close', { rid: this.rid });
  }
}

/** Entry point of native pushes: `window.__velmoraIpc.push(id, delivery)`. */
export function pushChannelMessage(id: number, delivery: Delivery): void {
  channels.get(id)?.deliver(delivery);
}

/**
 * Batch entry of native pushes: `window.__velmoraIpc.pushBatch([[id, delivery], …])`
 * is one push per pair, in order (the shell hands over a main-loop turn's
 * deliveries in one call).
 */
export function pushChannelBatch(batch: ReadonlyArray<readonly [number, Delivery]>): void {
  if (!Array.isArray(batch)) return;
  for (const pair of batch) {
    if (Array.isArray(pair)) pushChannelMessage(pair[0], pair[1]);
  }
}

(window as unknown as { __velmoraIpc?: unknown }).__velmoraIpc = Object.freeze({
  push: pushChannelMessage,
  pushBatch: pushChannelBatch,
});
