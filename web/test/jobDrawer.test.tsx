import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/preact';
import { JobDrawer } from '../src/features/network/JobDrawer';
import { commandError, job, standardCaseView } from '../../tests/support/console-records.mjs';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';

let fake: ReturnType<typeof installFakeNative>;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeNative();
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

it('drops the replies of a job the drawer no longer shows', async () => {
  const jobs = fake.hold('gateway_get_job');
  fake.reject('gateway_get_job_dispute', commandError('not_found', 'no dispute'));
  fake.reply('gateway_get_arbitration_case', standardCaseView({ outcome: 'no_slash', panel: [] }));
  const close = () => {};
  const { rerender } = render(<JobDrawer jobId="job-a" chainId={null} onClose={close} />);
  const first = await jobs.next();
  rerender(<JobDrawer jobId="job-b" chainId={null} onClose={close} />);
  const second = await jobs.next();
  first.resolve(job({ jobId: 'job-a', model: 'model-of-a' }));
  await advance(0);
  expect(screen.queryByText('model-of-a')).toBeNull();
  second.resolve(job({ jobId: 'job-b', model: 'model-of-b', provider: null }));
  await advance(0);
  expect(screen.getByText('model-of-b')).toBeTruthy();
  // Without a chain, and here without a provider, nothing links out.
  expect(screen.queryByRole('link')).toBeNull();
  expect(screen.queryByText('provider')).toBeNull();
  expect(screen.getByText('outcome · no slash')).toBeTruthy();
  expect(screen.getByText('committed 1 · revealed 0 of 0')).toBeTruthy();
  expect(screen.queryByText('fast-track dispute')).toBeNull();
  expect([second.args, fake.callsOf('gateway_get_job_dispute')]).toEqual([
    { id: 'job-b' },
    [{ jobId: 'job-a' }, { jobId: 'job-b' }],
  ]);
});
