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
/** The address of the key the native side holds, if any: made "elsewhere" by setting it. */
let stored: string | null;

const OTHER = '0x71C7656EC7ab88b098defB751B7401B5f6d8976F';
const HEX = 'ab'.repeat(32);
const NO_KEY = { hasKey: false, sessionState: { state: 'none' } };
const withKey = (address: string) => ({ hasKey: true, address, sessionState: { state: 'none' } });
const WITH_KEY = withKey(WALLET);
const statusNow = () => (stored ? withKey(stored) : NO_KEY);
const UNREADABLE = 'the wallet status could not be read — a stored key may be replaced.';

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
  stored = null;
  wizardNative(fake)
    .on('wallet_status', statusNow)
    .on('wallet_generate_key', () => {
      stored = WALLET;
      return { address: WALLET };
    })
    .on('wallet_import_key', () => {
      stored = WALLET;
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
/** A click as a pointer makes it: the button takes the focus first. */
const press = async (target: HTMLElement) => {
  await act(() => {
    target.focus();
    fireEvent.click(target);
  });
  await settle();
};
const click = (name: string) => press(button(name));
const pillar = async (label: string) => {
  await act(() => void fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${label}`, 'i') })));
  await settle();
};
const generated = () => fake.callsOf('wallet_generate_key').length;
const confirmation = () => screen.queryByRole('alertdialog', { name: 'replace the stored wallet key' });
const named = () => within(confirmation()!).getByTestId('replace-address').textContent;
const answer = (name: 'cancel' | 'replace key') => press(within(confirmation()!).getByRole('button', { name }));
/** The window gets the focus back: the wallet store reads the status again. */
const windowFocus = async () => {
  await act(() => void window.dispatchEvent(new Event('focus')));
  await settle();
};
/** Mounted in a pillar's section, the focus home of what leaves inside it. */
const inPillar = (view: preact.ComponentChild) =>
  render(
    <section data-focus-home tabIndex={-1} data-testid="pillar">
      {view}
    </section>,
  );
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
  /** Asks the view to import `hex`, typed into its key field. */
  importKey(hex: string): Promise<void>;
  /** The key field of the import. */
  keyField(): HTMLInputElement;
  /** The button that asks for a new key again once a question went unanswered. */
  again(): HTMLButtonElement;
  /**
   * Whether a question stays open naming a key the view comes to show. The
   * chat gate offers a key only without one: once it shows a stored key, its
   * question goes unanswered.
   */
  asksAboutShownKey: boolean;
  /** The focus home of what leaves inside the view. */
  home(): HTMLElement;
}

const keyDialog = () => screen.getByRole('dialog', { name: /operator key$/ });

const UIS: [string, KeyUi][] = [
  [
    'chat gate',
    {
      mount: () => inPillar(<ChatPillar store={chatStore()} />),
      offersNewKey: () => screen.queryByRole('button', { name: 'create new wallet' }) !== null,
      showsKey: () => screen.queryByText('gateway session expired') !== null,
      create: () => click('create new wallet'),
      importKey: async (hex) => {
        await click('import existing key');
        await act(() => void fireEvent.input(screen.getByPlaceholderText('0x…'), { target: { value: hex } }));
        await click('import & sign in');
      },
      keyField: () => screen.getByPlaceholderText('0x…'),
      again: () => button('create new wallet'),
      asksAboutShownKey: false,
      home: () => screen.getByTestId('pillar'),
    },
  ],
  [
    'settings wallet card',
    {
      mount: () => inPillar(<WalletCard />),
      offersNewKey: () => screen.queryByText('no wallet yet') !== null,
      showsKey: () => screen.queryByTitle(WALLET) !== null,
      create: () => click('generate new'),
      importKey: async (hex) => {
        await act(() => void fireEvent.input(screen.getByLabelText('import private key (hex)'), { target: { value: hex } }));
        await click('import key');
      },
      keyField: () => screen.getByLabelText('import private key (hex)'),
      again: () => button('generate new'),
      asksAboutShownKey: true,
      home: () => screen.getByTestId('pillar'),
    },
  ],
  [
    'node wizard key dialog',
    {
      mount: () => inPillar(<Wizard />),
      offersNewKey: () => screen.queryByRole('button', { name: 'create key' }) !== null,
      showsKey: () => document.querySelector('[data-step="3"]')!.textContent!.includes('0x8ba1f109…d64DBA72'),
      create: async () => {
        await click('create key');
        await click('generate key');
      },
      importKey: async (hex) => {
        await click('import key');
        await act(() => void fireEvent.input(screen.getByLabelText('Private key hex'), { target: { value: hex } }));
        await press(within(keyDialog()).getByRole('button', { name: 'import key' }));
      },
      keyField: () => screen.getByLabelText('Private key hex'),
      again: () => within(keyDialog()).getByRole('button', { name: 'generate key' }),
      asksAboutShownKey: true,
      home: () => keyDialog().querySelector<HTMLElement>('.node-dialog')!,
    },
  ],
];

/** The views whose question can name a stored key. */
const ASKING_UIS = UIS.filter(([, ui]) => ui.asksAboutShownKey);

describe('a second click before the view redraws makes no second key', () => {
  it.each([
    ['chat gate', () => render(<ChatPillar store={chatStore()} />), [] as string[], 'create new wallet'],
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
    stored = WALLET;
    await windowFocus();
    expect([ui.offersNewKey(), ui.showsKey()]).toEqual([false, true]);
  });

  it.each(ASKING_UIS)('%s: a stale offer asks first, naming the stored key; cancel keeps it', async (_name, ui) => {
    ui.mount();
    await settle();
    stored = WALLET;
    await ui.create();
    expect(generated()).toBe(0);
    const question = confirmation()!;
    expect(question.textContent).toContain('replace the stored wallet key?');
    expect(named()).toBe(`current wallet: ${WALLET}`);
    expect(question.textContent).toContain('generating a key does not export the old one: without a copy of it, its funds are lost.');
    await answer('cancel');
    expect(confirmation()).toBeNull();
    expect(generated()).toBe(0);
    expect([ui.offersNewKey(), ui.showsKey()]).toEqual([false, true]);
  });

  it('chat gate: a stale offer shows the stored key instead of asking about it', async () => {
    const [, ui] = UIS[0];
    ui.mount();
    await settle();
    stored = WALLET;
    await ui.create();
    expect(confirmation()).toBeNull();
    expect(generated()).toBe(0);
    expect([ui.offersNewKey(), ui.showsKey()]).toEqual([false, true]);
    expect(button('sign in to gateway').disabled).toBe(false);
  });

  it.each(ASKING_UIS)('%s: while a status is held nothing is made; "replace key" makes one once its own read names the key', async (_name, ui) => {
    ui.mount();
    await settle();
    const status = fake.hold('wallet_status');
    await ui.create();
    expect(generated()).toBe(0);
    expect(confirmation()).toBeNull();
    (await status.next()).resolve(WITH_KEY);
    await settle();
    expect(generated()).toBe(0);
    await answer('replace key');
    expect(generated()).toBe(0);
    (await status.next()).resolve(WITH_KEY);
    await settle();
    expect(generated()).toBe(1);
  });

  it.each(UIS)('%s: a status that cannot be read asks, saying so; cancel makes nothing', async (_name, ui) => {
    ui.mount();
    await settle();
    fake.reject('wallet_status', commandError('internal_error', 'credential store locked'));
    await ui.create();
    expect(named()).toBe(UNREADABLE);
    await answer('cancel');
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
    stored = WALLET;
    await pillar('settings');
    expect(fake.callsOf('wallet_status')).toHaveLength(reads + 1);
    await pillar('chat');
    expect(fake.callsOf('wallet_status')).toHaveLength(reads + 2);
    expect(screen.queryByRole('button', { name: 'create new wallet' })).toBeNull();
    expect(screen.getByText('gateway session expired')).toBeTruthy();
  });
});

describe('an open question names the key stored now, and only that key is replaced', () => {
  /** Mounts the view with no key, then a key stored elsewhere meets its create offer: the question names it. */
  const askNaming = async (ui: KeyUi, address: string) => {
    ui.mount();
    await settle();
    stored = address;
    await ui.create();
    expect(named()).toBe(`current wallet: ${address}`);
  };

  it.each(ASKING_UIS)('%s: a key stored while it asks is named instead; "replace key" replaces it once its read names it', async (_name, ui) => {
    await askNaming(ui, WALLET);
    stored = OTHER;
    await windowFocus();
    expect(named()).toBe(`current wallet: ${OTHER}`);
    const status = fake.hold('wallet_status');
    await answer('replace key');
    expect(generated()).toBe(0);
    (await status.next()).resolve(withKey(OTHER));
    await settle();
    expect(generated()).toBe(1);
  });

  it.each(ASKING_UIS)('%s: "replace key" that finds another key asks again, naming it', async (_name, ui) => {
    await askNaming(ui, WALLET);
    stored = OTHER;
    await answer('replace key');
    expect(generated()).toBe(0);
    expect(named()).toBe(`current wallet: ${OTHER}`);
    expect(document.activeElement).toBe(within(confirmation()!).getByRole('button', { name: 'cancel' }));
    await answer('replace key');
    expect(generated()).toBe(1);
  });

  it.each(
    ASKING_UIS.flatMap(([name, ui]) => [
      [name, 'a read of the store', ui, windowFocus],
      [name, 'the read of "replace key"', ui, () => answer('replace key')],
    ] as const),
  )('%s: no key left to lose, found by %s, withdraws the question; nothing is made until the user acts again', async (_name, _road, ui, find) => {
    await askNaming(ui, WALLET);
    stored = null;
    await find();
    expect(confirmation()).toBeNull();
    expect(generated()).toBe(0);
    expect(ui.again().disabled).toBe(false);
    await press(ui.again());
    expect(generated()).toBe(1);
    expect(confirmation()).toBeNull();
  });

  describe.each(UIS)('%s, asking without a readable status: "replace key" reads again', (_name, ui) => {
    const askUnreadable = async () => {
      ui.mount();
      await settle();
      fake.reject('wallet_status', commandError('internal_error', 'credential store locked'));
      await ui.create();
      expect(named()).toBe(UNREADABLE);
    };

    it('and goes ahead when it finds no key', async () => {
      await askUnreadable();
      fake.on('wallet_status', statusNow);
      await answer('replace key');
      expect(generated()).toBe(1);
      expect(confirmation()).toBeNull();
    });

    it('and names the key it finds', async () => {
      await askUnreadable();
      stored = OTHER;
      fake.on('wallet_status', statusNow);
      await answer('replace key');
      expect(generated()).toBe(0);
      if (ui.asksAboutShownKey) expect(named()).toBe(`current wallet: ${OTHER}`);
      else expect([confirmation(), ui.showsKey()]).toEqual([null, true]);
    });

    it('and stays as it is when the read fails again', async () => {
      await askUnreadable();
      await answer('replace key');
      expect(generated()).toBe(0);
      expect(named()).toBe(UNREADABLE);
    });
  });

  it.each(UIS)('%s: the key field is disabled while asking, so what is imported is what it showed', async (_name, ui) => {
    ui.mount();
    await settle();
    fake.reject('wallet_status', commandError('internal_error', 'credential store locked'));
    await ui.importKey(HEX);
    expect(named()).toBe(UNREADABLE);
    expect(ui.keyField().disabled).toBe(true);
    fake.on('wallet_status', statusNow);
    await answer('replace key');
    expect(fake.callsOf('wallet_import_key')).toEqual([{ hex: HEX }]);
  });

  it.each(
    UIS.flatMap(([name, ui]) => [
      [name, 'withdrawn', ui],
      ...(ui.asksAboutShownKey || name === 'chat gate' ? [[name, 'cancelled', ui] as const] : []),
    ] as const),
  )('%s: the question takes the focus, and when %s gives it back, or to the focus home', async (name, how, ui) => {
    ui.mount();
    await settle();
    fake.reject('wallet_status', commandError('internal_error', 'credential store locked'));
    await ui.create();
    expect(document.activeElement).toBe(within(confirmation()!).getByRole('button', { name: 'cancel' }));
    fake.on('wallet_status', statusNow);
    if (how === 'withdrawn') await windowFocus();
    else await answer('cancel');
    expect(confirmation()).toBeNull();
    // The key dialog goes with its question's "cancel"; its own close gives the focus back.
    if (how === 'cancelled' && name === 'node wizard key dialog') return;
    // Back on the control the user pressed when it takes the focus again by then, else at the home; never the body.
    const pressed = name === 'node wizard key dialog' ? [] : [ui.again()];
    expect([...pressed, ui.home()]).toContain(document.activeElement);
  });
});
