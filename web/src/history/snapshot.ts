import { useEffect, useState } from 'preact/hooks';

// A value views follow: one immutable snapshot, replaced as a whole, with
// listeners told after each replacement.

export interface Observable<T> {
  get(): T;
  /** Calls `listener` after each change; returns the function that removes it. */
  subscribe(listener: (value: T) => void): () => void;
}

export class Snapshot<T> implements Observable<T> {
  #value: T;
  #listeners = new Set<{ listener: (value: T) => void }>();

  constructor(value: T) {
    this.#value = value;
  }

  get(): T {
    return this.#value;
  }

  set(value: T): void {
    this.#value = value;
    for (const { listener } of [...this.#listeners]) {
      try {
        listener(value);
      } catch (error) {
        console.error('snapshot listener failed', error);
      }
    }
  }

  update(change: (value: T) => T): void {
    this.set(change(this.#value));
  }

  subscribe(listener: (value: T) => void): () => void {
    const entry = { listener };
    this.#listeners.add(entry);
    return () => void this.#listeners.delete(entry);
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
