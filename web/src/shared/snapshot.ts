import { useEffect, useState } from 'preact/hooks';

// The page's one listener set, and the value views follow built on it: one
// immutable snapshot, replaced as a whole, with listeners told after each
// replacement.

/**
 * Listeners told in the order they came; one that throws is logged and the
 * rest are still told. A listener added twice is two entries, each removed by
 * its own function; one removed while others are being told is not told.
 */
export class Listeners<T> {
  #entries = new Set<{ listener: (value: T) => void }>();
  readonly #label: string;

  constructor(label = 'listener') {
    this.#label = label;
  }

  get size(): number {
    return this.#entries.size;
  }

  /** Adds `listener`; returns the function that removes it (true when it was still there). */
  add(listener: (value: T) => void): () => boolean {
    const entry = { listener };
    this.#entries.add(entry);
    return () => this.#entries.delete(entry);
  }

  /** Removes every listener. */
  clear(): void {
    this.#entries.clear();
  }

  notify(value: T): void {
    for (const entry of [...this.#entries]) {
      if (!this.#entries.has(entry)) continue;
      try {
        entry.listener(value);
      } catch (error) {
        console.error(`${this.#label} failed`, error);
      }
    }
  }
}

export interface Observable<T> {
  get(): T;
  /** Calls `listener` after each change; returns the function that removes it. */
  subscribe(listener: (value: T) => void): () => void;
}

export class Snapshot<T> implements Observable<T> {
  #value: T;
  #listeners = new Listeners<T>('snapshot listener');

  constructor(value: T) {
    this.#value = value;
  }

  get(): T {
    return this.#value;
  }

  set(value: T): void {
    this.#value = value;
    this.#listeners.notify(value);
  }

  update(change: (value: T) => T): void {
    this.set(change(this.#value));
  }

  subscribe(listener: (value: T) => void): () => void {
    const remove = this.#listeners.add(listener);
    return () => void remove();
  }
}

/** The current value of `source`, re-rendering on each change. */
export function useObservable<T>(source: Observable<T>): T {
  const [value, setValue] = useState(() => source.get());
  useEffect(() => {
    setValue(source.get());
    return source.subscribe(setValue);
  }, [source]);
  return value;
}
