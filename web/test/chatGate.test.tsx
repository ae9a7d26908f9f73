import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { ChatPillar } from '../src/features/chat/ChatPillar';
import { ConversationStore } from '../src/history/conversationStore';
import { WALLET, commandError } from '../../tests/support/console-records.mjs';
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

const status = (state: string, hasKey = true) => ({ hasKey, address: WALLET, sessionState: { state } });
// The gate never touches the history: a store that is never started will do.
const mount = () => render(<ChatPillar store={new ConversationStore({ requestSync: async () => ({ skipped: 'disabled' }) })} />);
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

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
});
