import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { render as renderInto } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Console, PILLAR_VIEWS, resetReadyFlag } from '../src/app/Console';
import { isCaptureWindow, startPage } from '../src/app/entry';
import { markerFor, versionLabel } from '../src/app/NavColumn';
import { PILLARS, pillarForKey, type PillarId } from '../src/app/pillars';
import { chainInfo } from '../../tests/support/console-records.mjs';
import { NODE_OPENING_CALLS } from '../../tests/support/node-native.mjs';
import { Modal } from '../src/shared/Modal';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';

let fake: ReturnType<typeof installFakeNative>;

beforeAll(() => {
  // jsdom lays nothing out; the marker's size watch only needs to exist.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
});

beforeEach(() => {
  vi.useFakeTimers();
  resetReadyFlag();
  fake = installFakeNative();
  fake.reply('plugin:app|version', '0.3.5').reply('smoke_ready', 1).reply('capture_install_global_hotkey', { ok: true });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  document.documentElement.removeAttribute('style');
  document.documentElement.className = '';
  localStorage.clear();
  vi.useRealTimers();
});

const commands = () => fake.calls.map((c) => c.cmd).sort();
/** The frame with a Settings pillar that calls nothing, where a test counts the frame's own calls. */
const FRAME_ONLY = { ...PILLAR_VIEWS, settings: () => null };
const settle = () => advance(0);
const view = (id: PillarId) => document.querySelector<HTMLElement>(`[data-pillar="${id}"]`)!;
const button = (label: string) => screen.getByRole('button', { name: new RegExp(`^${label}`, 'i') });

describe('page entry', () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.body.appendChild(document.createElement('div'));
  });
  afterEach(() => {
    act(() => renderInto(null, root));
    root.remove();
  });

  it.each([
    ['?window=capture', true],
    ['?x=1&window=capture', true],
    ['?window=Capture', false],
    ['?window=main', false],
    ['?windows=capture', false],
    ['', false],
  ])('%j is the capture window: %s', (search, capture) => {
    expect(isCaptureWindow(search)).toBe(capture);
  });

  it('shows only the capture view in the capture window, and calls nothing', async () => {
    localStorage.setItem('velmora.appearance.density', 'roomy');
    act(() => startPage(root, '?window=capture'));
    await settle();
    expect(root.querySelector('.capture')).not.toBeNull();
    expect(root.querySelector('nav')).toBeNull();
    expect(fake.calls).toEqual([]);
    expect(document.documentElement.style.fontSize).toBe('');
  });

  it('starts the console, installs the hotkey once and announces readiness once', async () => {
    fake.reject('capture_install_global_hotkey', 'cannot register quick capture hotkey: taken');
    act(() => startPage(root, ''));
    await settle();
    await fake.waitForCall('ollama_preflight');
    expect(screen.getByRole('navigation', { name: 'Velmora pillars' })).toBeTruthy();
    // The frame's own calls, the network pillar's overview polls, the chat
    // pillar's chat database, the node pillar's opening with nothing
    // scripted for it, and the Settings pillar's reads of the account, the
    // wallet (its status fails here, so no balance), the withdrawal card's
    // chain data, the node settings and the version. The wallet status is
    // read once, for every pillar that shows it.
    expect(commands()).toEqual([
      'account_status',
      'capture_install_global_hotkey',
      'chain_info',
      'chain_info',
      'chain_info',
      'chain_token_balance',
      'chain_withdrawable_at',
      'gateway_get_network_economics',
      'gateway_get_session_status',
      'gateway_get_status',
      'node_config_get',
      'node_config_get',
      'node_status',
      'ollama_preflight',
      'plugin:app|version',
      'plugin:app|version',
      'plugin:sql|load',
      'smoke_ready',
      'wallet_status',
    ]);
  });
});

describe('console', () => {
  it('announces readiness once per page, however often it mounts', async () => {
    render(<Console views={FRAME_ONLY} />);
    cleanup();
    render(<Console views={FRAME_ONLY} />);
    await settle();
    expect(fake.callsOf('plugin:app|version')).toHaveLength(2);
    expect(fake.callsOf('smoke_ready')).toHaveLength(1);
  });

  it('shows the version, or v0.1.0 when it cannot be read', async () => {
    render(<Console />);
    await settle();
    expect(screen.getByTestId('version').textContent).toBe('v0.3.5');
    cleanup();
    fake.reject('plugin:app|version', 'Command plugin:app|version not allowed by ACL');
    render(<Console />);
    await settle();
    expect(screen.getByTestId('version').textContent).toBe('v0.1.0');
  });

  it.each([
    ['0.3.5', 'v0.3.5'],
    ['', 'v0.1.0'],
    ['   ', 'v0.1.0'],
    [null, 'v0.1.0'],
    [35, 'v0.1.0'],
  ])('labels version %j as %s', (v, label) => {
    expect(versionLabel(v)).toBe(label);
  });

  it('lists the pillars with label, description and key cap, and opens on chat', () => {
    render(<Console />);
    const rows = PILLARS.map(({ label }) => {
      const b = button(label);
      return [b.textContent, b.querySelector('kbd')!.title, b.getAttribute('aria-current')];
    });
    expect(rows).toEqual([
      ['Chattalk to network models1', 'Switch with 1', 'page'],
      ['Noderun a node, earn VELM2', 'Switch with 2', null],
      ['Networkjobs, peers, settlement3', 'Switch with 3', null],
      ['Settingsaccount, wallet, preferences4', 'Switch with 4', null],
    ]);
    expect(PILLARS.map(({ id }) => view(id).inert || view(id).hasAttribute('inert'))).toEqual([false, true, true, true]);
  });

  it('switches by click and by number key, keeping every view mounted', () => {
    const mounts: string[] = [];
    const nodes = new Map<string, Element>();
    const counting = (id: PillarId) =>
      function Counted() {
        useEffect(() => {
          mounts.push(id);
          return () => mounts.push(`${id} gone`);
        }, []);
        return (
          <p
            ref={(e) => {
              if (e) nodes.set(id, e);
            }}
          >
            {id}
          </p>
        );
      };
    const views = Object.fromEntries(PILLARS.map(({ id }) => [id, counting(id)])) as unknown as typeof PILLAR_VIEWS;
    render(<Console views={views} />);
    const first = new Map(nodes);

    fireEvent.click(button('Network'));
    expect(button('Network').getAttribute('aria-current')).toBe('page');
    expect(view('network').hasAttribute('inert')).toBe(false);
    expect(view('chat').hasAttribute('inert')).toBe(true);

    fireEvent.keyDown(document.body, { key: '2' });
    expect(button('Node').getAttribute('aria-current')).toBe('page');
    expect(document.activeElement).toBe(button('Node'));

    fireEvent.keyDown(document.body, { key: '1' });
    expect(mounts.sort()).toEqual(['chat', 'network', 'node', 'settings']);
    expect([...nodes].every(([id, node]) => first.get(id) === node)).toBe(true);
  });

  it('leaves a key a view has handled, and consumes the keys it switches with', () => {
    function Handling() {
      return <input aria-label="handled" onKeyDown={(e) => e.key === '4' && e.preventDefault()} type="checkbox" />;
    }
    render(<Console views={{ ...PILLAR_VIEWS, chat: Handling }} />);
    const box = screen.getByLabelText('handled');
    box.focus();
    fireEvent.keyDown(box, { key: '4' });
    expect(button('Chat').getAttribute('aria-current')).toBe('page');
    const consumed = !fireEvent.keyDown(box, { key: '3' });
    expect(consumed).toBe(true);
    expect(button('Network').getAttribute('aria-current')).toBe('page');
  });

  it('hides the marker while the active button cannot be measured', () => {
    render(<Console />);
    const marker = screen.getByTestId('pillar-marker');
    expect([marker.style.height, marker.style.opacity]).toEqual(['0px', '0']);
  });

  it.each([
    ['a laid-out button', { offsetTop: 40, offsetHeight: 52 }, { top: 46, height: 40 }],
    ['the first button', { offsetTop: 0, offsetHeight: 48 }, { top: 6, height: 36 }],
    ['a button with no height', { offsetTop: 40, offsetHeight: 0 }, null],
    ['no button', null, null],
  ])('places the marker along %s', (_name, box, expected) => {
    expect(markerFor(box as HTMLElement | null)).toEqual(expected);
  });
});

describe('number keys under a modal dialog', () => {
  /** A pillar view holding a modal of some kind while it is open. */
  const holding = (kind: 'dialog' | 'aria-modal', startOpen = false) =>
    function Holding() {
      const [open, setOpen] = useState(startOpen);
      const inside = (
        <div data-focus-home tabIndex={-1} aria-label="panel" role="group">
          <button onClick={() => setOpen(false)}>close</button>
        </div>
      );
      return (
        <>
          <button onClick={() => setOpen(true)}>open</button>
          {open &&
            (kind === 'dialog' ? (
              <Modal label="held" layerClass="layer" onClose={() => setOpen(false)}>
                {inside}
              </Modal>
            ) : (
              <div role="alertdialog" aria-modal="true" aria-label="held">
                {inside}
              </div>
            ))}
        </>
      );
    };
  const current = () => document.querySelector('[aria-current="page"] .nav-pillar-label')?.textContent;
  const digit = (name: string) => act(() => void fireEvent.keyDown(document.activeElement ?? document.body, { key: name }));

  it.each([
    ['a modal dialog, the focus on the page\'s body', 'dialog', 'body'],
    ['a modal dialog, the focus inside it', 'dialog', 'inside'],
    ['an element marked aria-modal, the focus on the page\'s body', 'aria-modal', 'body'],
  ] as const)('do nothing under %s; switch again once it closed', async (_name, kind, where) => {
    render(<Console views={{ ...FRAME_ONLY, chat: holding(kind) }} />);
    fireEvent.click(screen.getByRole('button', { name: 'open' }));
    await settle();
    if (where === 'body') (document.activeElement as HTMLElement | null)?.blur();
    else screen.getByRole('button', { name: 'close' }).focus();
    expect(document.activeElement === document.body).toBe(where === 'body');
    for (const name of ['2', '4']) await digit(name);
    expect(current()).toBe('Chat');
    expect(view('chat').hasAttribute('inert')).toBe(false);
    expect(screen.getByRole(kind === 'dialog' ? 'dialog' : 'alertdialog', { name: 'held' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'close' }));
    await settle();
    await digit('4');
    expect(current()).toBe('Settings');
  });

  it('a dialog left open in a hidden pillar holds nothing until its pillar is shown', async () => {
    render(<Console views={{ ...FRAME_ONLY, node: holding('dialog', true) }} />);
    await settle();
    expect(screen.getByRole('dialog', { name: 'held', hidden: true })).toBeTruthy();
    // An inert pillar's dialog takes no focus in a browser (the test DOM lets it).
    (document.activeElement as HTMLElement | null)?.blur();
    await digit('2');
    expect(current()).toBe('Node');
    await digit('1');
    expect(current()).toBe('Node');
  });
});

describe('number keys', () => {
  const input = (type: string) => Object.assign(document.createElement('input'), { type });
  const element = (tag: string) => document.createElement(tag);
  const editable = Object.defineProperty(document.createElement('div'), 'isContentEditable', { value: true });
  const press = (key: string, more: Partial<KeyboardEvent> = {}) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    defaultPrevented: false,
    ...more,
  });

  it.each([
    ['1 on the page', press('1'), null, 'chat'],
    ['2 on a button', press('2'), element('button'), 'node'],
    ['3 on a checkbox', press('3'), input('checkbox'), 'network'],
    ['4 on a range slider', press('4'), input('range'), 'settings'],
    ['4 on a radio button', press('4'), input('radio'), 'settings'],
    ['2 in a text field', press('2'), input('text'), null],
    ['2 in a number field', press('2'), input('number'), null],
    ['2 in a search field', press('2'), input('search'), null],
    ['2 in a password field', press('2'), input('password'), null],
    ['2 in a text area', press('2'), element('textarea'), null],
    ['2 on a selection list', press('2'), element('select'), null],
    ['2 in an editable element', press('2'), editable, null],
    ['Ctrl+2', press('2', { ctrlKey: true }), null, null],
    ['Alt+2', press('2', { altKey: true }), null, null],
    ['Meta+2', press('2', { metaKey: true }), null, null],
    ['an already handled 2', press('2', { defaultPrevented: true }), null, null],
    ['Shift+1 (!)', press('!'), null, null],
    ['5', press('5'), null, null],
    ['0', press('0'), null, null],
    ['F1', press('F1'), null, null],
  ])('%s switches to %s', (_name, event, focused, expected) => {
    expect(pillarForKey(event, focused)?.id ?? null).toBe(expected);
  });
});

describe('chain badge', () => {
  const badge = () => screen.queryByTestId('chain-badge');

  it('stays hidden until the reply and for good after a failure', async () => {
    const held = fake.hold('chain_info');
    // Only the badge asks for the chain here; the node wizard and the Settings pillar ask on their own.
    render(<Console views={{ ...FRAME_ONLY, node: () => null }} />);
    await settle();
    expect(badge()).toBeNull();
    (await held.next()).reject({ kind: 'internal_error', message: 'no wallet key', status: 500 });
    await settle();
    expect(badge()).toBeNull();
    expect(fake.callsOf('chain_info')).toHaveLength(1);
  });

  it.each([
    [
      'testnet',
      chainInfo(),
      { dot: 'ok', pulse: false, name: 'Arbitrum Sepolia', nameTone: 'text-dim', id: '#421614' },
      'RPC https://arbitrum-sepolia.rpc.velmora.ai/rpc',
    ],
    [
      'mainnet',
      chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true, rpcUrl: 'https://arb1.example/rpc' }),
      { dot: 'ember', pulse: true, name: 'Arbitrum One', nameTone: 'text-ember', id: '#42161' },
      'RPC https://arb1.example/rpc',
    ],
  ])('shows %s with its dot, name, id and endpoint', async (_name, reply, shown, title) => {
    fake.reply('chain_info', reply);
    render(<Console />);
    await settle();
    const dot = badge()!.querySelector<HTMLElement>('.chain-dot')!;
    const name = badge()!.querySelector('.chain-name')!;
    expect({
      dot: dot.dataset.tone,
      pulse: dot.classList.contains('vc-pulse'),
      name: name.textContent,
      nameTone: name.classList.contains('text-ember') ? 'text-ember' : 'text-dim',
      id: badge()!.querySelector('.chain-id')!.textContent,
    }).toEqual(shown);
    expect(badge()!.title).toBe(title);
  });
});

describe('settings pillar', () => {
  it('applies the stored appearance when it mounts', () => {
    localStorage.setItem('velmora.appearance.accentHue', '40');
    localStorage.setItem('velmora.appearance.density', 'compact');
    localStorage.setItem('velmora.appearance.reduceMotion', '1');
    render(<Console />);
    const root = document.documentElement;
    expect([root.style.filter, root.style.fontSize, root.classList.contains('reduce-motion')]).toEqual([
      'hue-rotate(40deg)',
      '14px',
      true,
    ]);
  });
});

