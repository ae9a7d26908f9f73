import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import type { ComponentType } from 'preact';
import { ChatPillar } from '../src/features/chat/ChatPillar';
import { ConversationStore } from '../src/history/conversationStore';
import { Console } from '../src/app/Console';
import { NodeSetupWizard } from '../src/features/node/NodeSetupWizard';
import { OperatorKeyDialog, useOperatorKeyDialog } from '../src/features/node/OperatorKeyDialog';
import { WalletCard } from '../src/features/settings/WalletCard';
import { ReplaceKeyConfirmation, useKeyGuard, type ReplaceAnswer } from '../src/wallet/KeyGuard';
import { KEY_OPERATION_ELSEWHERE, KeyOperation, keyOperation, useWalletView } from '../src/wallet/store';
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

describe('one key operation at a time in the page', () => {
  type Kind = 'generate' | 'import';
  type ViewName = 'chat gate' | 'settings wallet card' | 'node key dialog';
  const COMMAND = { generate: 'wallet_generate_key', import: 'wallet_import_key' } as const;
  /** Every key the native side was asked to store, in order. */
  const keyCommands = () => fake.calls.filter((c) => c.cmd === COMMAND.generate || c.cmd === COMMAND.import).map((c) => c.cmd);

  /** The three views that make keys, side by side as the console keeps them, each in its pillar's section. */
  const mountAll = () =>
    render(
      <>
        <section data-focus-home tabIndex={-1} data-testid="chat gate">
          <ChatPillar store={chatStore()} />
        </section>
        <section data-focus-home tabIndex={-1} data-testid="settings wallet card">
          <WalletCard />
        </section>
        <section data-focus-home tabIndex={-1} data-testid="node key dialog">
          <Wizard />
        </section>
      </>,
    );
  const inView = (name: ViewName) => within(screen.getByTestId(name));
  const nodeDialog = () => within(screen.getByRole('dialog', { name: /operator key$/ }));
  /** The dialog's own key button, while the dialog is open. */
  const dialogButtons = () => {
    const dialog = screen.queryByRole('dialog', { name: /operator key$/ });
    return dialog ? within(dialog).queryAllByRole<HTMLButtonElement>('button', { name: /^(generate key|import key)$/ }) : [];
  };
  const namesStored = (view: ViewName) =>
    expect(within(inView(view).getByRole('alertdialog')).getByTestId('replace-address').textContent).toMatch(
      new RegExp(`^current wallet: ${WALLET}`),
    );

  /** Each view's way to a key: getting ready for a kind, the button that starts it, and every key action it shows. */
  const VIEWS: Record<ViewName, { prepare(kind: Kind): Promise<void>; starter(kind: Kind): HTMLButtonElement; actions(): HTMLButtonElement[] }> = {
    'chat gate': {
      prepare: async (kind) => {
        if (kind === 'generate') return;
        await press(inView('chat gate').getByRole('button', { name: 'import existing key' }));
        await act(() => void fireEvent.input(inView('chat gate').getByPlaceholderText('0x…'), { target: { value: HEX } }));
      },
      starter: (kind) => inView('chat gate').getByRole('button', { name: kind === 'generate' ? 'create new wallet' : 'import & sign in' }),
      actions: () =>
        ['create new wallet', 'import & sign in'].flatMap((name) => inView('chat gate').queryAllByRole<HTMLButtonElement>('button', { name })),
    },
    'settings wallet card': {
      prepare: async (kind) => {
        if (kind === 'import') await act(() => void fireEvent.input(inView('settings wallet card').getByLabelText('import private key (hex)'), { target: { value: HEX } }));
      },
      starter: (kind) => inView('settings wallet card').getByRole('button', { name: kind === 'generate' ? 'generate new' : 'import key' }),
      actions: () => ['generate new', 'import key'].map((name) => inView('settings wallet card').getByRole<HTMLButtonElement>('button', { name })),
    },
    'node key dialog': {
      prepare: async (kind) => {
        await press(inView('node key dialog').getByRole('button', { name: kind === 'generate' ? 'create key' : 'import key' }));
        if (kind === 'import') await act(() => void fireEvent.input(screen.getByLabelText('Private key hex'), { target: { value: HEX } }));
      },
      starter: (kind) => nodeDialog().getByRole('button', { name: kind === 'generate' ? 'generate key' : 'import key' }),
      // The wizard's ways into the dialog, and the dialog's own button.
      actions: () => [
        ...['create key', 'import key'].flatMap((name) =>
          within(document.querySelector<HTMLElement>('[data-step="3"]')!).queryAllByRole<HTMLButtonElement>('button', { name }),
        ),
        ...dialogButtons(),
      ],
    },
  };
  const NAMES = Object.keys(VIEWS) as ViewName[];
  const others = (name: ViewName) => NAMES.filter((other) => other !== name);
  const disabled = (buttons: HTMLButtonElement[]) => buttons.map((b) => b.disabled);

  it.each(NAMES.flatMap((first) => (['generate', 'import'] as const).map((kind) => [first, kind] as const)))(
    'while the %s runs a key %s, the other views\' key actions wait; afterwards their question names the key it stored',
    async (first, kind) => {
      mountAll();
      await settle();
      for (const name of NAMES) await VIEWS[name].prepare(kind);
      const held = fake.hold(COMMAND[kind]);
      await press(VIEWS[first].starter(kind));
      const call = await held.next();
      for (const other of others(first)) {
        const actions = VIEWS[other].actions();
        expect(actions.length, other).toBeGreaterThan(0);
        expect(disabled(actions), other).toEqual(actions.map(() => true));
        expect(inView(other).getByText(KEY_OPERATION_ELSEWHERE)).toBeTruthy();
      }
      stored = WALLET;
      call.resolve({ address: WALLET });
      await settle();
      expect(keyCommands()).toEqual([COMMAND[kind]]);
      expect(screen.queryByText(KEY_OPERATION_ELSEWHERE)).toBeNull();

      // The chat gate offers a key only without one: it shows the stored key now. The
      // others ask, naming it; "cancel" stores nothing.
      for (const other of others(first)) {
        if (other === 'chat gate') {
          expect(inView(other).getByText('gateway session expired')).toBeTruthy();
          continue;
        }
        if (other === 'node key dialog' && first === 'node key dialog') continue;
        const starter = VIEWS[other].starter(kind);
        expect(starter.disabled, other).toBe(false);
        await press(starter);
        namesStored(other);
        await answer('cancel');
      }
      expect(keyCommands()).toEqual([COMMAND[kind]]);
      expect(keyOperation.owner).toBeNull();
    },
  );

  it.each(
    NAMES.flatMap((first) =>
      others(first).flatMap((second) => [
        [first, 'generate', second, 'generate'] as const,
        [first, 'generate', second, 'import'] as const,
      ]),
    ),
  )('the %s (%s) and the %s (%s) clicked at once: one key goes out, the second click starts nothing', async (first, firstKind, second, secondKind) => {
    mountAll();
    await settle();
    await VIEWS[first].prepare(firstKind);
    await VIEWS[second].prepare(secondKind);
    const held = fake.hold(COMMAND[firstKind]);
    // Both land before either view redraws.
    await act(async () => {
      fireEvent.click(VIEWS[first].starter(firstKind));
      fireEvent.click(VIEWS[second].starter(secondKind));
    });
    await settle();
    const call = await held.next();
    expect(keyCommands()).toEqual([COMMAND[firstKind]]);
    expect(confirmation()).toBeNull();
    stored = WALLET;
    call.resolve({ address: WALLET });
    await settle();
    expect(keyCommands()).toEqual([COMMAND[firstKind]]);
    expect(confirmation()).toBeNull();
    expect(keyOperation.owner).toBeNull();
  });

  it.each([
    ['chat gate', 'the key command refused'],
    ['settings wallet card', 'the key command refused'],
    ['node key dialog', 'the key command refused'],
    ['settings wallet card', 'the question cancelled'],
    ['node key dialog', 'the question cancelled'],
    ['settings wallet card', 'the question withdrawn'],
    ['node key dialog', 'the question withdrawn'],
  ] as const)('the %s gives the operation back when it ends by %s', async (first, road) => {
    mountAll();
    await settle();
    const asks = road !== 'the key command refused';
    // A key stored elsewhere, unseen yet: the view asks before replacing it.
    if (asks) stored = WALLET;
    else fake.reject('wallet_generate_key', commandError('internal_error', 'credential store locked'));
    await VIEWS[first].prepare('generate');
    await press(VIEWS[first].starter('generate'));
    if (asks) {
      namesStored(first);
      // The question is part of the operation: the other views wait while it is open.
      for (const other of others(first)) expect(disabled(VIEWS[other].actions())).not.toContain(false);
      if (road === 'the question cancelled') await answer('cancel');
      else {
        stored = null;
        await windowFocus();
      }
    } else {
      expect(screen.getByText('credential store locked')).toBeTruthy();
    }
    expect(confirmation()).toBeNull();
    expect(keyOperation.owner).toBeNull();
    for (const other of others(first)) {
      // With a key stored, the chat gate and the wizard show it instead of offering one.
      if (other === 'chat gate' && stored) expect(inView(other).getByText('gateway session expired')).toBeTruthy();
      else if (other === 'node key dialog' && stored) expect(inView(other).getAllByText('0x8ba1f109…d64DBA72').length).toBeGreaterThan(0);
      else expect(disabled(VIEWS[other].actions()), other).toContain(false);
    }
    expect(screen.queryByText(KEY_OPERATION_ELSEWHERE)).toBeNull();
    expect(keyCommands()).toEqual(asks ? [] : ['wallet_generate_key']);
  });

  describe('a question reads the stored key only once another view\'s operation has ended', () => {
    let answers: ReplaceAnswer[];
    /** A view that asks the guard without taking the page's operation itself. */
    function Asker() {
      useWalletView();
      const guard = useKeyGuard();
      return (
        <>
          <button type="button" onClick={() => void guard.mayReplace('generate').then((a) => answers.push(a))}>
            ask
          </button>
          <ReplaceKeyConfirmation guard={guard} />
        </>
      );
    }
    const elsewhere = {};
    const reads = () => fake.callsOf('wallet_status').length;

    beforeEach(() => {
      answers = [];
    });

    it('asking: no read while it runs; then the question names what it stored', async () => {
      render(<Asker />);
      await settle();
      expect(keyOperation.take(elsewhere)).toBe(true);
      const before = reads();
      await click('ask');
      expect([reads(), confirmation()]).toEqual([before, null]);
      stored = WALLET;
      keyOperation.release(elsewhere);
      await settle();
      expect(reads()).toBe(before + 1);
      expect(named()).toBe(`current wallet: ${WALLET}`);
      await answer('cancel');
      expect([answers, keyOperation.owner]).toEqual([['cancel'], null]);
    });

    it('"replace key": no read while it runs; then it asks again about the key it stored', async () => {
      stored = WALLET;
      render(<Asker />);
      await settle();
      await click('ask');
      expect(named()).toBe(`current wallet: ${WALLET}`);
      expect(keyOperation.take(elsewhere)).toBe(true);
      const before = reads();
      await answer('replace key');
      expect([reads(), answers]).toEqual([before, []]);
      stored = OTHER;
      keyOperation.release(elsewhere);
      await settle();
      expect(named()).toBe(`current wallet: ${OTHER}`);
      expect(answers).toEqual([]);
      await answer('replace key');
      expect([answers, keyOperation.owner]).toEqual([['replace'], null]);
    });
  });
});

describe('the page\'s key operation', () => {
  const flush = async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  };

  it('one owner at a time; only the owner gives it back; listeners hear each change', () => {
    const operation = new KeyOperation();
    const [a, b] = [{}, {}];
    const heard: (object | null)[] = [];
    operation.subscribe((owner) => heard.push(owner));
    expect(operation.take(a)).toBe(true);
    // Neither another view nor the owner itself starts a second one.
    expect([operation.take(b), operation.take(a)]).toEqual([false, false]);
    expect([operation.heldByOther(a), operation.heldByOther(b), operation.heldByOther()]).toEqual([false, true, true]);
    operation.release(b);
    expect(operation.owner).toBe(a);
    operation.release(a);
    expect([operation.owner, operation.take(b)]).toEqual([null, true]);
    expect(heard).toEqual([a, null, b]);
  });

  it('settled waits for every other owner, also one that takes it before the waiter resumes', async () => {
    const operation = new KeyOperation();
    const [a, b, c] = [{}, {}, {}];
    operation.take(a);
    let settled = false;
    void operation.settled(c).then(() => {
      settled = true;
    });
    // The owner's own operation is no reason to wait.
    await operation.settled(a);
    await flush();
    expect(settled).toBe(false);
    operation.release(a);
    expect(operation.take(b)).toBe(true);
    await flush();
    expect(settled).toBe(false);
    operation.release(b);
    await flush();
    expect(settled).toBe(true);
  });
});
