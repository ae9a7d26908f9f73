import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import type { ComponentType } from 'preact';
import { ChatPillar } from '../src/features/chat/ChatPillar';
import { ConversationStore } from '../src/history/conversationStore';
import { Console } from '../src/app/Console';
import { NodeSetupWizard } from '../src/features/node/NodeSetupWizard';
import { OperatorKeyDialog, useOperatorKeyDialog } from '../src/features/node/OperatorKeyDialog';
import { WalletCard } from '../src/features/settings/WalletCard';
import { WALLET, commandError } from '../../tests/support/console-records.mjs';
import { wizardNative } from '../../tests/support/node-native.mjs';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';
import { clickTwiceBeforeRedraw } from './support/clicks';

// The funding flows have tests of their own; in the wallet card they stay out of the way.
vi.mock('../src/funding', () => ({ WithdrawCard: () => null, FundingDialog: () => null }));

let fake: ReturnType<typeof installFakeNative>;
/** Whether the native side holds a key: made "elsewhere" by flipping it. */
let stored: boolean;

const NO_KEY = { hasKey: false, sessionState: { state: 'none' } };
const WITH_KEY = { hasKey: true, address: WALLET, sessionState: { state: 'none' } };

beforeAll(() => {
  // jsdom lays nothing out; the frame's marker only needs a size watch to exist.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
});

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeNative();
  stored = false;
  wizardNative(fake)
    .on('wallet_status', () => (stored ? WITH_KEY : NO_KEY))
    .on('wallet_generate_key', () => {
      stored = true;
      return { address: WALLET };
    })
    .reply('chain_withdrawable_at', { unixSeconds: null })
    .reject('wallet_sign_in', commandError('network', 'gateway unreachable'));
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

const settle = async () => {
  for (let i = 0; i < 4; i += 1) await advance(0);
};
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const click = async (name: string) => {
  await act(() => void fireEvent.click(button(name)));
  await settle();
};
const pillar = async (label: string) => {
  await act(() => void fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${label}`, 'i') })));
  await settle();
};
const generated = () => fake.callsOf('wallet_generate_key').length;
const confirmation = () => screen.queryByRole('alertdialog', { name: 'replace the stored wallet key' });
const chatStore = () => new ConversationStore({ requestSync: async () => ({ skipped: 'disabled' }) });

function Wizard() {
  const keys = useOperatorKeyDialog();
  return (
    <>
      <NodeSetupWizard onLaunch={() => {}} onOpenKeyDialog={keys.open} />
      <OperatorKeyDialog state={keys} />
    </>
  );
}

/** Each view that offers a new key: how it mounts, whether it offers one, and how the user takes it. */
interface KeyUi {
  mount(): void;
  /** A create offer that would replace nothing, by what the view shows. */
  offersNewKey(): boolean;
  /** The view shows the stored key. */
  showsKey(): boolean;
  /** Asks the view for a new key. */
  create(): Promise<void>;
}

const UIS: [string, KeyUi][] = [
  [
    'chat gate',
    {
      mount: () => render(<ChatPillar store={chatStore()} />),
      offersNewKey: () => screen.queryByRole('button', { name: 'create new wallet' }) !== null,
      showsKey: () => screen.queryByText('gateway session expired') !== null,
      create: () => click('create new wallet'),
    },
  ],
  [
    'settings wallet card',
    {
      mount: () => render(<WalletCard />),
      offersNewKey: () => screen.queryByText('no wallet yet') !== null,
      showsKey: () => screen.queryByTitle(WALLET) !== null,
      create: () => click('generate new'),
    },
  ],
  [
    'node wizard key dialog',
    {
      mount: () => render(<Wizard />),
      offersNewKey: () => screen.queryByRole('button', { name: 'create key' }) !== null,
      showsKey: () => document.querySelector('[data-step="3"]')!.textContent!.includes('0x8ba1f109…d64DBA72'),
      create: async () => {
        await click('create key');
        await click('generate key');
      },
    },
  ],
];

describe('a second click before the view redraws makes no second key', () => {
  it.each([
    ['settings wallet card', () => render(<WalletCard />), [] as string[], 'generate new'],
    ['node wizard key dialog', () => render(<Wizard />), ['create key'], 'generate key'],
  ])('%s', async (_name, mount, opening, generate) => {
    mount();
    await settle();
    for (const name of opening) await click(name);
    const make = fake.hold('wallet_generate_key');
    await clickTwiceBeforeRedraw(button(generate));
    await settle();
    (await make.next()).resolve({ address: WALLET });
    await settle();
    expect(generated()).toBe(1);
    expect(confirmation()).toBeNull();
  });
});

describe('a key made elsewhere is never replaced unasked', () => {
  it.each(UIS)('%s: the window getting the focus back reads the wallet again', async (_name, ui) => {
    ui.mount();
    await settle();
    expect(ui.offersNewKey()).toBe(true);
    stored = true;
    await act(() => void window.dispatchEvent(new Event('focus')));
    await settle();
    expect([ui.offersNewKey(), ui.showsKey()]).toEqual([false, true]);
  });

  it.each(UIS)('%s: a stale offer asks first, naming the stored key; cancel keeps it', async (_name, ui) => {
    ui.mount();
    await settle();
    stored = true;
    await ui.create();
    expect(generated()).toBe(0);
    const question = confirmation()!;
    expect(question.textContent).toContain('replace the stored wallet key?');
    expect(within(question).getByTestId('replace-address').textContent).toBe(`current wallet: ${WALLET}`);
    expect(question.textContent).toContain('generating a key does not export the old one: without a copy of it, its funds are lost.');
    await act(() => void fireEvent.click(within(question).getByRole('button', { name: 'cancel' })));
    await settle();
    expect(confirmation()).toBeNull();
    expect(generated()).toBe(0);
    expect([ui.offersNewKey(), ui.showsKey()]).toEqual([false, true]);
  });

  it.each(UIS)('%s: while the fresh status is held nothing is made; "replace key" makes exactly one', async (_name, ui) => {
    ui.mount();
    await settle();
    const status = fake.hold('wallet_status');
    await ui.create();
    expect(generated()).toBe(0);
    expect(confirmation()).toBeNull();
    (await status.next()).resolve(WITH_KEY);
    await settle();
    expect(generated()).toBe(0);
    await act(() => void fireEvent.click(within(confirmation()!).getByRole('button', { name: 'replace key' })));
    await settle();
    expect(generated()).toBe(1);
  });

  it.each(UIS)('%s: a status that cannot be read asks, saying so; cancel makes nothing', async (_name, ui) => {
    ui.mount();
    await settle();
    fake.reject('wallet_status', commandError('internal_error', 'credential store locked'));
    await ui.create();
    expect(within(confirmation()!).getByTestId('replace-address').textContent).toBe(
      'the wallet status could not be read — a stored key may be replaced.',
    );
    await act(() => void fireEvent.click(within(confirmation()!).getByRole('button', { name: 'cancel' })));
    await settle();
    expect(generated()).toBe(0);
  });

  it('a key generated in Settings takes the chat gate\'s create offer away at once', async () => {
    render(
      <>
        <ChatPillar store={chatStore()} />
        <WalletCard />
      </>,
    );
    await settle();
    expect(screen.queryByRole('button', { name: 'create new wallet' })).not.toBeNull();
    await click('generate new');
    expect(generated()).toBe(1);
    expect(screen.queryByRole('button', { name: 'create new wallet' })).toBeNull();
    expect(screen.getByText('gateway session expired')).toBeTruthy();
  });

  it('the frame reads the wallet again on every pillar switch', async () => {
    const Chat = () => <ChatPillar store={chatStore()} />;
    const Empty = () => null;
    const views: Record<string, ComponentType> = { chat: Chat, node: Empty, network: Empty, settings: Empty };
    render(<Console views={views as never} />);
    await settle();
    const reads = fake.callsOf('wallet_status').length;
    expect(within(document.querySelector('[data-pillar="chat"]')!).queryByRole('button', { name: 'create new wallet' })).not.toBeNull();
    stored = true;
    await pillar('settings');
    expect(fake.callsOf('wallet_status')).toHaveLength(reads + 1);
    await pillar('chat');
    expect(fake.callsOf('wallet_status')).toHaveLength(reads + 2);
    expect(screen.queryByRole('button', { name: 'create new wallet' })).toBeNull();
    expect(screen.getByText('gateway session expired')).toBeTruthy();
  });
});
