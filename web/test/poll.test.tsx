import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/preact';
import { pollWhileVisible, pollWhileVisibleGuarded, type PollState } from '../src/shared/poll';
import { advance } from './support/timers';

const INTERVAL = 1000;

let hidden = false;
function setHidden(value: boolean) {
  hidden = value;
  document.dispatchEvent(new Event('visibilitychange'));
}

/** A fetch whose every call waits until the test settles it. */
function scriptedFetch() {
  const pending: { resolve: (v: string) => void; reject: (e: unknown) => void }[] = [];
  const fetch = vi.fn(() => new Promise<string>((resolve, reject) => pending.push({ resolve, reject })));
  return { fetch, pending };
}

let state: PollState<string> & { refresh?: () => void };

function Poll(props: { fetch: () => Promise<string>; deps: unknown[]; guarded?: boolean }) {
  state = props.guarded
    ? pollWhileVisibleGuarded(props.fetch, INTERVAL, props.deps)
    : pollWhileVisible(props.fetch, INTERVAL, props.deps);
  return null;
}

const tick = () => advance(INTERVAL);
/** Settles a fetch and lets every promise hop after it run. */
async function settle(run: () => void) {
  run();
  await advance(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe.each([
  ['pollWhileVisible', false],
  ['its guarded form', true],
])('%s', (_name, guarded) => {
  it('fetches at once and at each visible tick, and skips hidden ticks without catching up', async () => {
    const { fetch, pending } = scriptedFetch();
    render(<Poll fetch={fetch} deps={[]} guarded={guarded} />);
    expect(fetch).toHaveBeenCalledTimes(1);
    await settle(() => pending[0].resolve('a'));
    await tick();
    expect(fetch).toHaveBeenCalledTimes(2);
    await settle(() => pending[1].resolve('b'));
    hidden = true;
    await tick();
    await tick();
    expect(fetch).toHaveBeenCalledTimes(2);
    hidden = false;
    await tick();
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  it('keeps the last data through a failure and clears the error on the next success', async () => {
    const { fetch, pending } = scriptedFetch();
    render(<Poll fetch={fetch} deps={[]} guarded={guarded} />);
    expect(state).toMatchObject({ data: null, error: null, loading: true });
    await settle(() => pending[0].resolve('a'));
    expect(state).toMatchObject({ data: 'a', error: null, loading: false });
    await tick();
    await settle(() => pending[1].reject('gateway unreachable'));
    expect(state).toMatchObject({ data: 'a', error: 'gateway unreachable', loading: false });
    await tick();
    await settle(() => pending[2].resolve('c'));
    expect(state).toMatchObject({ data: 'c', error: null, loading: false });
  });

  it('drops what the previous cycle fetched once a dependency changed', async () => {
    const { fetch, pending } = scriptedFetch();
    const view = render(<Poll fetch={fetch} deps={['one']} guarded={guarded} />);
    view.rerender(<Poll fetch={fetch} deps={['two']} guarded={guarded} />);
    expect(fetch).toHaveBeenCalledTimes(2);
    await settle(() => pending[1].resolve('two'));
    await settle(() => pending[0].resolve('one'));
    expect(state.data).toBe('two');
  });

  it('stops fetching when the view goes away', async () => {
    const { fetch, pending } = scriptedFetch();
    const view = render(<Poll fetch={fetch} deps={[]} guarded={guarded} />);
    view.unmount();
    await settle(() => pending[0].resolve('late'));
    await tick();
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});

describe('pollWhileVisible', () => {
  it('does not fetch when the document turns visible; the next tick does', async () => {
    const { fetch, pending } = scriptedFetch();
    render(<Poll fetch={fetch} deps={[]} />);
    await settle(() => pending[0].resolve('a'));
    setHidden(true);
    setHidden(false);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('lets fetches overlap and shows the reply that arrives last', async () => {
    const { fetch, pending } = scriptedFetch();
    render(<Poll fetch={fetch} deps={[]} />);
    await tick();
    expect(fetch).toHaveBeenCalledTimes(2);
    await settle(() => pending[1].resolve('second'));
    await settle(() => pending[0].resolve('first'));
    expect(state.data).toBe('first');
  });
});

describe('pollWhileVisibleGuarded', () => {
  it('fetches when the document turns visible again, not when it hides', async () => {
    const { fetch, pending } = scriptedFetch();
    render(<Poll fetch={fetch} deps={[]} guarded />);
    await settle(() => pending[0].resolve('a'));
    setHidden(true);
    expect(fetch).toHaveBeenCalledTimes(1);
    setHidden(false);
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('skips ticks, visibility and refresh while a fetch runs, and fetches again once it ended', async () => {
    const { fetch, pending } = scriptedFetch();
    render(<Poll fetch={fetch} deps={[]} guarded />);
    await tick();
    setHidden(true);
    setHidden(false);
    state.refresh!();
    expect(fetch).toHaveBeenCalledTimes(1);
    await settle(() => pending[0].reject('slow gateway'));
    state.refresh!();
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('does not let the previous cycle’s running fetch hold back the new one', async () => {
    const { fetch } = scriptedFetch();
    const view = render(<Poll fetch={fetch} deps={['0xA']} guarded />);
    view.rerender(<Poll fetch={fetch} deps={['0xB']} guarded />);
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});
