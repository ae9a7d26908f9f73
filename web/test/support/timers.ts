import { vi } from 'vitest';
import { act } from '@testing-library/preact';

/**
 * Moves fake time on inside `act`, so the renders it causes are done when it
 * returns; with 0 it only lets pending promise steps run.
 */
export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
