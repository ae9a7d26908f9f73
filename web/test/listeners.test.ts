import { describe, expect, it, vi } from 'vitest';
import { Listeners } from '../src/shared/snapshot';

describe('Listeners', () => {
  it('tells each in order, past one that throws, and not one removed while others are told', () => {
    const listeners = new Listeners<number>('test listener');
    const told: string[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let removeLast = () => false;
    listeners.add((n) => {
      told.push(`first ${n}`);
      // A view that goes as another one hears the news (an unmount) is not told.
      removeLast();
    });
    listeners.add(() => {
      throw new Error('broken');
    });
    removeLast = listeners.add((n) => told.push(`last ${n}`));
    listeners.notify(1);
    expect(told).toEqual(['first 1']);
    expect(error).toHaveBeenCalledTimes(1);
    expect(listeners.size).toBe(2);
    error.mockRestore();
  });

  it('keeps a listener added twice as two entries, each removed by its own function', () => {
    const listeners = new Listeners<void>();
    const listener = vi.fn();
    const removeOne = listeners.add(listener);
    listeners.add(listener);
    expect(removeOne()).toBe(true);
    expect(removeOne()).toBe(false);
    listeners.notify();
    expect(listener).toHaveBeenCalledTimes(1);
  });
});
