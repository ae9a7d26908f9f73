import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { LIVE_POLL_MS, NodePillar } from '../src/features/node/NodePillar';
import { wizardNative } from '../../tests/support/node-native.mjs';
import { installFakeNative } from './support/fakeNative';
import { clickTwiceBeforeRedraw } from './support/clicks';
import { advance } from './support/timers';

// The pillar in its own file: loading it beside the wizard's view tests changes how those run.

let fake: ReturnType<typeof installFakeNative>;

beforeEach(() => {
  fake = installFakeNative();
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

const working = () => wizardNative(fake);
const settle = () => act(async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
});
const button = (name: string) => screen.getByRole('button', { name });

describe('node pillar stop', () => {
  it('a second click on stop before the pillar redraws stops once, and the pillar goes back to the setup', async () => {
    working();
    let state = 'ready';
    fake.on('node_status', () => ({ state, uptimeSeconds: 5 }));
    const stop = fake.hold('node_stop');
    render(<NodePillar />);
    await settle();
    await clickTwiceBeforeRedraw(button('stop'));
    state = 'idle';
    (await stop.next()).resolve(null);
    await settle();
    expect(fake.callsOf('node_stop')).toHaveLength(1);
    expect(screen.queryByRole('button', { name: 'save & start node' })).not.toBeNull();
  });
});

describe('node pillar polls', () => {
  it("a live period's reading that comes back after Stop left the view changes nothing", async () => {
    vi.useFakeTimers();
    working();
    fake.reply('node_logs_tail', { lines: [] });
    fake.reply('node_stop', null);
    const status = fake.hold('node_status');
    render(<NodePillar />);
    (await status.next()).resolve({ state: 'starting' });
    await advance(0);
    await advance(LIVE_POLL_MS);
    const late = await status.next();
    fireEvent.click(button('abort'));
    (await status.next()).resolve({ state: 'idle' });
    await advance(0);
    late.resolve({ state: 'ready', uptimeSeconds: 5 });
    await advance(0);
    expect(screen.queryByRole('button', { name: 'stop' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'save & start node' })).not.toBeNull();
  });
});
