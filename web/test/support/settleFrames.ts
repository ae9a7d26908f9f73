import { afterAll, beforeEach } from 'vitest';
import { resetSteadyClock } from '../../src/shared/time';

// Preact runs effects after the next frame, or after 100 ms when no frame
// comes; that fallback timer calls cancelAnimationFrame. A file whose last
// test leaves one pending must not end before it fires, or it fires after the
// page's globals are gone and fails the run on a slow machine.
afterAll(() => new Promise<void>((resolve) => setTimeout(resolve, 150)));

// Tests set the wall clock back between cases; the page's steady clock would
// keep the later time a case before reached.
beforeEach(() => resetSteadyClock());
