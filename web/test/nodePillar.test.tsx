import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/preact';
import { NodePillar } from '../src/features/node/NodePillar';
import { wizardNative } from '../../tests/support/node-native.mjs';
import { installFakeNative } from './support/fakeNative';
import { clickTwiceBeforeRedraw } from './support/clicks';

// The pillar in its own file: loading it beside the wizard's view tests changes how those run.

let fake: ReturnType<typeof installFakeNative>;

beforeEach(() => {
  fake = installFakeNative();
});

afterEach(() => {
  cleanup();
  fake.uninstall();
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
