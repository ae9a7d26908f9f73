import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { SearchDialog } from '../src/features/chat/SearchDialog';
import { OperatorKeyDialog, useOperatorKeyDialog } from '../src/features/node/OperatorKeyDialog';
import { JobDrawer } from '../src/features/network/JobDrawer';
import { FundingDialog } from '../src/funding';
import { Modal } from '../src/shared/Modal';
import { ChatPillar } from '../src/features/chat/ChatPillar';
import { ConversationStore } from '../src/history/conversationStore';
import { WALLET } from '../../tests/support/console-records.mjs';
import { installFakeNative } from './support/fakeNative';
import { installModalDialogs } from './support/dialogs';

let fake: ReturnType<typeof installFakeNative>;
let dialogs: ReturnType<typeof installModalDialogs>;
/** Times an owner's close ran: its state is what keeps a dialog shown. */
let closes: number;

beforeEach(() => {
  fake = installFakeNative();
  dialogs = installModalDialogs();
  closes = 0;
});

afterEach(() => {
  cleanup();
  dialogs.uninstall();
  fake.uninstall();
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
  });
const button = (name: string) => screen.getByRole('button', { name });
const focused = () => document.activeElement as HTMLElement;
const key = (target: Element, name: string) => act(() => void fireEvent.keyDown(target, { key: name }));
/** Clicks as a user does: the focus goes to the control first. */
const press = async (control: HTMLElement) => {
  control.focus();
  await act(() => void fireEvent.click(control));
  await settle();
};

function SearchOwner() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>open</button>
      <SearchDialog
        open={open}
        onClose={() => {
          closes += 1;
          setOpen(false);
        }}
        onChoose={() => setOpen(false)}
        search={async () => []}
      />
    </>
  );
}

function KeyOwner() {
  const keys = useOperatorKeyDialog();
  const close = keys.close;
  keys.close = () => {
    closes += 1;
    close();
  };
  return (
    <>
      <button onClick={() => keys.open('import')}>open</button>
      <OperatorKeyDialog state={keys} />
    </>
  );
}

function DrawerOwner() {
  const [job, setJob] = useState<string | null>(null);
  return (
    <>
      <button onClick={() => setJob('job-a')}>open</button>
      {job && (
        <JobDrawer
          jobId={job}
          chainId={null}
          onClose={() => {
            closes += 1;
            setJob(null);
          }}
        />
      )}
    </>
  );
}

function FundingOwner() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>open</button>
      <FundingDialog
        open={open}
        onClose={() => {
          closes += 1;
          setOpen(false);
        }}
      />
    </>
  );
}

describe.each([
  {
    what: 'the funding dialog',
    Owner: FundingOwner,
    name: 'fund credit',
    layer: '.fund-layer',
    close: 'Close',
    first: () => document.querySelector<HTMLElement>('.fund-panel')!,
  },
  {
    what: 'the search dialog',
    Owner: SearchOwner,
    name: 'Search conversations',
    layer: '.chat-search-backdrop',
    close: 'Close search',
    first: () => screen.getByPlaceholderText('search conversations…'),
  },
  {
    what: 'the operator key dialog',
    Owner: KeyOwner,
    name: 'import operator key',
    layer: '.node-dialog-backdrop',
    close: 'Close',
    first: () => screen.getByLabelText('Private key hex'),
  },
  {
    what: 'the job drawer',
    Owner: DrawerOwner,
    name: 'job detail',
    layer: '.net-drawer-layer',
    close: 'close',
    first: () => screen.getByRole('dialog', { name: 'job detail' }),
  },
])('$what', ({ Owner, name, layer, close, first }) => {
  it('opens modal with the focus inside, and Escape closes it through its owner with the focus back', async () => {
    render(<Owner />);
    const opener = button('open');
    await press(opener);
    const dialog = screen.getByRole('dialog', { name });
    expect(dialog.tagName).toBe('DIALOG');
    expect(dialogs.modal()).toEqual([dialog]);
    expect(focused()).toBe(first());

    // Digits stay inside: at the window they would switch the pillar away under the dialog.
    const atWindow = vi.fn();
    window.addEventListener('keydown', atWindow);
    await key(focused(), '2');
    window.removeEventListener('keydown', atWindow);
    expect(atWindow).not.toHaveBeenCalled();

    await key(focused(), 'Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(dialogs.modal()).toEqual([]);
    expect(closes).toBe(1);
    expect(focused()).toBe(opener);

    // The owner knows it is closed: one click opens it again. Escape from a
    // control of the dialog closes it too, and so does the layer around the panel.
    await press(opener);
    await key(button(close), 'Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(closes).toBe(2);
    expect(focused()).toBe(opener);
    await press(opener);
    await act(() => void fireEvent.click(screen.getByRole('dialog', { name }).querySelector(layer)!.firstElementChild!));
    expect(screen.getByRole('dialog', { name })).toBeTruthy();
    await act(() => void fireEvent.click(screen.getByRole('dialog', { name }).querySelector(layer)!));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect([closes, dialogs.modal()]).toEqual([3, []]);
    expect(focused()).toBe(opener);
  });
});

describe('the focus when a dialog or its opener goes away', () => {
  /** Takes the whole owner away, dialog and opener, as a view replaced under them would. */
  let removeOwner: () => void;

  function Owner({ opener }: { opener: 'stays' | 'goes' | 'disabled' }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        {(opener !== 'goes' || !open) && (
          <button disabled={opener === 'disabled' && open} onClick={() => setOpen(true)}>
            open
          </button>
        )}
        {open && (
          <Modal label="question" layerClass="layer" onClose={() => setOpen(false)}>
            <button>inside</button>
          </Modal>
        )}
      </>
    );
  }

  function Home({ opener }: { opener: 'stays' | 'goes' | 'disabled' }) {
    const [shown, setShown] = useState(true);
    removeOwner = () => setShown(false);
    return (
      <section data-focus-home tabIndex={-1} aria-label="home">
        {shown && <Owner opener={opener} />}
      </section>
    );
  }

  it.each([
    ['the opener gone when the dialog closes: to the focus home', 'goes', 'Escape', 'home'],
    ['the opener disabled when the dialog closes: to the focus home', 'disabled', 'Escape', 'home'],
    ['the opener there when the dialog closes: back to it', 'stays', 'Escape', 'opener'],
    ['the dialog gone with its owner, opener and all: to the focus home', 'stays', 'owner', 'home'],
  ] as const)('%s', async (_case, opener, how, where) => {
    render(<Home opener={opener} />);
    const home = screen.getByRole('region', { name: 'home' });
    const openButton = button('open');
    await press(openButton);
    const inside = button('inside');
    inside.focus();
    if (how === 'Escape') await key(inside, 'Escape');
    else await act(() => removeOwner());
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(focused()).toBe(where === 'home' ? home : openButton);
    expect(focused()).not.toBe(document.body);
  });
});

describe('a control inside the dialog that can no longer hold the focus', () => {
  type Change = 'turns disabled' | 'falls under an inert part' | 'leaves the page';

  /** A dialog whose "work" button changes as its click lands, as a busy action's does. */
  function Busy({ change }: { change: Change }) {
    const [busy, setBusy] = useState(false);
    return (
      <Modal label="busy" layerClass="layer" onClose={() => {}}>
        <div class="panel" data-focus-home tabIndex={-1} aria-label="panel" role="group">
          <div inert={change === 'falls under an inert part' && busy}>
            {!(change === 'leaves the page' && busy) && (
              <button disabled={change === 'turns disabled' && busy} onClick={() => setBusy(true)}>
                work
              </button>
            )}
          </div>
          {busy && <p>working…</p>}
        </div>
      </Modal>
    );
  }

  it.each(['turns disabled', 'falls under an inert part', 'leaves the page'] as const)(
    'one that %s leaves the focus at the dialog\'s focus home, and a digit typed then stays inside',
    async (change) => {
      render(<Busy change={change} />);
      await press(button('work'));
      await settle();
      expect(screen.getByText('working…')).toBeTruthy();
      expect(focused()).toBe(screen.getByRole('group', { name: 'panel' }));
      const atWindow = vi.fn();
      window.addEventListener('keydown', atWindow);
      await key(focused(), '4');
      window.removeEventListener('keydown', atWindow);
      expect(atWindow).not.toHaveBeenCalled();
    },
  );
});

describe('the search dialog keeps its own keys', () => {
  it('Escape in the field closes once; the arrows and Enter stay with the list', async () => {
    render(<SearchOwner />);
    await press(button('open'));
    const field = screen.getByPlaceholderText('search conversations…');
    const atWindow = vi.fn();
    window.addEventListener('keydown', atWindow);
    for (const name of ['ArrowDown', 'ArrowUp', 'Enter']) await key(field, name);
    expect(screen.getByRole('dialog', { name: 'Search conversations' })).toBeTruthy();
    await key(field, 'Escape');
    window.removeEventListener('keydown', atWindow);
    expect(atWindow).not.toHaveBeenCalled();
    expect(closes).toBe(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the credit overlay', () => {
  const mount = async () => {
    fake.reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } });
    render(<ChatPillar store={new ConversationStore({ requestSync: async () => ({ skipped: 'disabled' }) })} />);
    await settle();
    // The header's button; the panel's first tab has the same name.
    const credit = screen.getAllByRole('button', { name: 'credit' })[0];
    await press(credit);
    const panel = screen.getByRole('complementary', { name: 'credit panel' });
    expect(panel.classList.contains('open')).toBe(true);
    return { credit, panel };
  };

  it('stays non-modal; Escape closes it and the focus it held goes back to "credit"', async () => {
    const { credit, panel } = await mount();
    expect(dialogs.modal()).toEqual([]);
    const withdraw = button('withdraw');
    withdraw.focus();
    await key(withdraw, 'Escape');
    expect(panel.classList.contains('open')).toBe(false);
    expect(focused()).toBe(credit);
    // Closed, Escape has nothing more to do here.
    await key(credit, 'Escape');
    expect(panel.classList.contains('open')).toBe(false);
  });

  it('a dialog over it takes its own Escape; typing elsewhere in the chat keeps its focus', async () => {
    const { panel } = await mount();
    await press(button('Search conversations'));
    await key(screen.getByPlaceholderText('search conversations…'), 'Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(panel.classList.contains('open')).toBe(true);
    const message = screen.getByRole('textbox', { name: 'Message' });
    message.focus();
    await key(message, 'Escape');
    expect(panel.classList.contains('open')).toBe(false);
    expect(focused()).toBe(message);
  });
});
