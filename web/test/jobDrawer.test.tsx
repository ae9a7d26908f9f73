import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/preact';
import { JobDrawer } from '../src/features/network/JobDrawer';
import { CREATED_AT, commandError, job, standardCaseView } from '../../tests/support/console-records.mjs';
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

it("shows a job's times as the dates they are, not as moments of 1970", async () => {
  fake.reply('gateway_get_job', job());
  fake.reject('gateway_get_job_dispute', commandError('not_found', 'no dispute'));
  fake.reject('gateway_get_arbitration_case', commandError('not_found', 'no case'));
  render(<JobDrawer jobId="job_7f3a9c2e41b8" chainId={null} onClose={() => {}} />);
  await advance(0);
  const value = (label: string) =>
    screen.getByText(label, { selector: '.net-field-label' }).parentElement!.querySelector('.net-field-value')!.textContent;
  // 2023-11-14 22:13:20 UTC, a day of 2023 in every time zone.
  expect(value('created')).toBe(new Date(CREATED_AT).toLocaleString());
  expect(value('created')).toContain('2023');
  expect(value('updated')).toBe(new Date(CREATED_AT + 9_000).toLocaleString());
});
