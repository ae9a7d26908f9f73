import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { ChatPillar } from '../src/features/chat/ChatPillar';
import { ConversationStore } from '../src/history/conversationStore';
import { WALLET, commandError } from '../../tests/support/console-records.mjs';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';
import { clickTwiceBeforeRedraw } from './support/clicks';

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

const status = (state: string, hasKey = true) => ({ hasKey, address: WALLET, sessionState: { state } });
// The gate never touches the history: a store that is never started will do.
const mount = () => render(<ChatPillar store={new ConversationStore({ requestSync: async () => ({ skipped: 'disabled' }) })} />);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const click = (name: string) => fireEvent.click(button(name));
const HEX = `0x${'1f'.repeat(32)}`;

describe('chat gate', () => {
  it('a failed status read keeps checking with the error and a retry', async () => {
    fake.reject('wallet_status', commandError('internal_error', 'secret service unavailable'));
    mount();
    await advance(0);
    expect(screen.getByText(/checking wallet…/)).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('secret service unavailable');
    fake.reply('wallet_status', status('expiring_within'));
    click('retry');
    await advance(0);
    expect(screen.queryByText(/checking wallet…/)).toBeNull();
    expect(screen.getByRole('textbox', { name: 'Message' })).toBeTruthy();
  });

  it.each([
    ['create', 'wallet_generate_key'],
    ['import', 'wallet_import_key'],
  ])('after a key is stored (%s), a failed sign-in still reads the status and shows the stored key as locked', async (road, command) => {
    let stored = false;
    fake
      .on('wallet_status', () => status('none', stored))
      .on(command, () => {
        stored = true;
        return { address: WALLET };
      })
      .reject('wallet_sign_in', commandError('network', 'gateway unreachable'));
    mount();
    await advance(0);
    if (road === 'create') {
      click('create new wallet');
    } else {
      click('import existing key');
      fireEvent.input(screen.getByPlaceholderText('0x…'), { target: { value: `0x${'1f'.repeat(32)}` } });
      click('import & sign in');
    }
    await advance(0);
    // The second read is the replacement guard's, fresh before the key is made.
    expect(fake.calls.map((c) => c.cmd)).toEqual(['wallet_status', 'wallet_status', command, 'wallet_sign_in', 'wallet_status']);
    expect(screen.getByText('gateway session expired')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('gateway unreachable');
    expect(screen.queryByRole('button', { name: 'create new wallet' })).toBeNull();
  });

  it('the locked gate signs in, then reads the status; a refused sign-in reads nothing more', async () => {
    fake.reply('wallet_status', status('expired')).reject('wallet_sign_in', commandError('unauthorized', 'signature refused'));
    mount();
    await advance(0);
    click('sign in to gateway');
    await advance(0);
    expect(fake.callsOf('wallet_status')).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toBe('signature refused');
    fake.reply('wallet_sign_in', { address: WALLET, tier: 'free' }).reply('wallet_status', status('active'));
    click('sign in to gateway');
    await advance(0);
    expect(fake.callsOf('wallet_status')).toHaveLength(2);
    expect(screen.getByRole('textbox', { name: 'Message' })).toBeTruthy();
  });

  it.each([
    ['create new wallet', 'wallet_generate_key', false],
    ['import & sign in', 'wallet_import_key', false],
    ['sign in to gateway', 'wallet_sign_in', true],
  ] as const)('two clicks on "%s" before the redraw start one %s', async (name, command, hasKey) => {
    let stored = hasKey;
    fake
      .on('wallet_status', () => status('none', stored))
      .reply('wallet_sign_in', { address: WALLET, tier: 'free' });
    const held = fake.hold(command);
    mount();
    await advance(0);
    if (name === 'import & sign in') {
      click('import existing key');
      fireEvent.input(screen.getByPlaceholderText('0x…'), { target: { value: HEX } });
    }
    await clickTwiceBeforeRedraw(button(name));
    await advance(0);
    stored = true;
    (await held.next()).resolve({ address: WALLET });
    await advance(0);
    expect(fake.callsOf(command)).toHaveLength(1);
    // The one run goes on to its sign-in.
    expect(fake.callsOf('wallet_sign_in')).toHaveLength(1);
  });

  it.each([
    ['an active session: the chat replaces the gate', 'active'],
    ['no session: the gate shows the key', 'none'],
  ])('"create new wallet" on a stale offer finding a key with %s asks nothing and keeps nothing open', async (_name, session) => {
    let reply = status('none', false);
    fake.on('wallet_status', () => reply).reply('wallet_sign_in', { address: WALLET, tier: 'free' });
    mount();
    await advance(0);
    // Stored and signed in elsewhere while the offer was on screen.
    reply = status(session);
    click('create new wallet');
    await advance(0);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(fake.callsOf('wallet_generate_key')).toHaveLength(0);
    // Later the session lapses: the gate asks for a sign-in only, and takes one.
    reply = status('expired');
    await act(() => void window.dispatchEvent(new Event('focus')));
    await advance(0);
    expect(screen.getByText('gateway session expired')).toBeTruthy();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(button('sign in to gateway').disabled).toBe(false);
    click('sign in to gateway');
    await advance(0);
    expect(fake.callsOf('wallet_sign_in')).toHaveLength(1);
    expect(fake.callsOf('wallet_generate_key')).toHaveLength(0);
  });
});
