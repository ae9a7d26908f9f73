import { useEffect, useState } from 'preact/hooks';
import { Listeners } from './snapshot';

// One home for the three things async view code keeps asking: is a run of
// this action already going (busy), is this reply still the newest one asked
// for (ticket), and is the view that asked still there (alive).

export class RunGuard {
  #busy = false;
  #tickets = 0;
  #alive = true;
  #listeners = new Listeners<boolean>('run guard listener');

  /** True while a run holds the guard. */
  get busy(): boolean {
    return this.#busy;
  }

  /** False once the owner has ended: nothing it started may show anything any more. */
  get alive(): boolean {
    return this.#alive;
  }

  /** Takes the guard at once; false, and nothing taken, while another run holds it. */
  enter(): boolean {
    if (this.#busy || !this.#alive) return false;
    this.#change(true);
    return true;
  }

  leave(): void {
    if (this.#busy) this.#change(false);
  }

  /** Runs `work` holding the guard; while a run holds it, starts nothing and gives undefined. */
  async run<T>(work: () => Promise<T>): Promise<T | undefined> {
    if (!this.enter()) return undefined;
    try {
      return await work();
    } finally {
      this.leave();
    }
  }

  /** A new ticket; the function answers whether it is still the newest one and the owner still alive. */
  ticket(): () => boolean {
    const ticket = ++this.#tickets;
    return () => this.#alive && ticket === this.#tickets;
  }

  /** Earlier tickets go stale, as if a newer one had been taken; the owner lives on. */
  drop(): void {
    this.#tickets += 1;
  }

  /** Ends the owner: earlier tickets go stale, and no run can start. */
  end(): void {
    this.#alive = false;
    this.#tickets += 1;
  }

  /** Calls `listener` each time `busy` changes; returns the function that removes it. */
  subscribe(listener: (busy: boolean) => void): () => void {
    const remove = this.#listeners.add(listener);
    return () => void remove();
  }

  #change(busy: boolean): void {
    this.#busy = busy;
    this.#listeners.notify(busy);
  }
}

/**
 * A guard for as long as the component lives: it re-renders on each change of
 * `busy` and ends at unmount, so late replies find their ticket stale.
 */
export function useRunGuard(): RunGuard {
  const [guard] = useState(() => new RunGuard());
  const [, setBusy] = useState(false);
  useEffect(() => {
    const unsubscribe = guard.subscribe(setBusy);
    return () => {
      unsubscribe();
      guard.end();
    };
  }, [guard]);
  return guard;
}
