import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { WalletCard } from '../src/features/settings/WalletCard';
import { funds } from '../src/funding/funds';
import { NodePreferencesCard } from '../src/features/settings/NodePreferencesCard';
import { AppearanceCard } from '../src/features/settings/AppearanceCard';
import { UpdatesCard } from '../src/features/settings/UpdatesCard';
import { AboutCard } from '../src/features/settings/AboutCard';
import { WALLET, chainInfo, commandError } from '../../tests/support/console-records.mjs';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';
import { settlePageWallet } from './support/wallet';
import { linkPageWallet } from '../src/app/walletLink';
import { clickTwiceBeforeRedraw } from './support/clicks';

// The funding flows have tests of their own; here they only stand in for their props: the withdrawal card
// would add reads of the same commands, and the dialog reports a funding from a button.
vi.mock('../src/funding', () => ({
  WithdrawCard: () => null,
  FundingDialog: (props: { open: boolean; onClose(): void; onFunded?(): void }) =>
    props.open ? (
      <div>
        <button onClick={() => props.onFunded?.()}>report funded</button>
        <button onClick={props.onClose}>close dialog</button>
      </div>
    ) : null,
}));

const NOW = Date.UTC(2026, 0, 1);
const HEX = 'ab'.repeat(32);
const OTHER = '0x71C7656EC7ab88b098defB751B7401B5f6d8976F';

let fake: ReturnType<typeof installFakeNative>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  fake = installFakeNative();
});

afterEach(() => {
  cleanup();
  funds.clear();
  fake.uninstall();
  localStorage.clear();
  document.documentElement.removeAttribute('style');
  document.documentElement.className = '';
  vi.useRealTimers();
});

const settle = () => advance(0);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const click = async (name: string) => {
  await act(async () => {
    fireEvent.click(button(name));
  });
  await settle();
};
const type = async (label: string | RegExp, value: string) => {
  await act(async () => {
    fireEvent.input(screen.getByLabelText(label), { target: { value } });
  });
  await settle();
};
const field = (label: string | RegExp) => (screen.getByLabelText(label) as HTMLInputElement).value;
const text = (t: string) => screen.queryByText(t, { exact: true });
const walletCalls = () =>
  fake.calls
    .map((c) => c.cmd)
    .filter((cmd) => ['wallet_status', 'chain_token_balance', 'chain_info', 'chain_withdrawable_at'].includes(cmd));

describe('wallet card', () => {
  // The console has settled the page's wallet on the stored key.
  beforeEach(() => {
    fake.uninstall();
    settlePageWallet();
    fake = installFakeNative();
  });

  /** Keeps the page's wallet on the stored key, as the console does, while the key changes under the card. */
  const followStoredKey = () => onTestFinished(linkPageWallet());

  /** A wallet with a key, 1.2345… VELM, on the testnet; the withdrawal card's own reads fail quietly. */
  const withKey = () =>
    fake
      .reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } })
      .reply('chain_token_balance', { wei: '1234567890000000000' })
      .reply('chain_info', chainInfo())
      .reply('chain_withdrawable_at', { unixSeconds: null })
      .reject('gateway_get_session_status', commandError('unauthorized', 'no gateway session — sign in first'));

  it('loads status and balance first, then chain and unlock time, and shows them', async () => {
    withKey();
    const status = fake.hold('wallet_status');
    const balance = fake.hold('chain_token_balance');
    render(<WalletCard />);
    await settle();
    expect(walletCalls()).toEqual(['wallet_status']);
    (await status.next()).resolve({ hasKey: true, address: WALLET, sessionState: { state: 'active' } });
    await settle();
    expect(walletCalls()).toEqual(['wallet_status', 'chain_token_balance']);
    (await balance.next()).resolve({ balanceWei: '1234567890000000000', wei: '1' });
    await settle();
    expect(walletCalls()).toEqual(['wallet_status', 'chain_token_balance', 'chain_info', 'chain_withdrawable_at']);
    expect(screen.getByTestId('wallet-balance').textContent).toBe('1.2345');
    expect(screen.getByTitle(WALLET).textContent).toBe('0x8ba1…BA72');
    const link = screen.getByRole('link', { name: 'view on arbiscan ↗' }) as HTMLAnchorElement;
    expect([link.href, link.target, link.rel]).toEqual([
      `https://arbiscan.io/address/${WALLET}`,
      '_blank',
      'noopener noreferrer',
    ]);
    expect(text('Arbitrum Sepolia')).not.toBeNull();
  });

  it.each([
    ['name', chainInfo({ chainName: 'Arbitrum One', chainId: 42161 }), 'Arbitrum One'],
    ['only the id', { chainId: 421614 }, 'chain 421614'],
    ['failure', null, 'chain unresolved'],
  ])('subtitle from chain info with %s: %s', async (_name, info, subtitle) => {
    withKey();
    if (info) fake.reply('chain_info', info);
    else fake.reject('chain_info', commandError('unreachable', 'rpc down'));
    render(<WalletCard />);
    await settle();
    expect(text(subtitle)).not.toBeNull();
  });

  it.each([
    ['a minute ago', NOW / 1000 - 60, 'pending withdrawal ready to complete'],
    ['in a day', NOW / 1000 + 86_400, 'withdrawal unlocks 2026-01-02 00:00 UTC'],
    ['none pending', null, null],
  ])('unlock time %s', async (_name, unixSeconds, line) => {
    withKey().reply('chain_withdrawable_at', { unixSeconds });
    render(<WalletCard />);
    await settle();
    const shown = document.querySelector('.wallet-unlock')?.textContent ?? null;
    expect(shown).toBe(line);
  });

  it('shows a failed balance read as the error line and keeps "no wallet yet" and 0', async () => {
    withKey()
      .reply('wallet_status', { hasKey: false, sessionState: { state: 'none' } })
      .reject('chain_token_balance', commandError('internal_error', 'no wallet key in the credential store'));
    followStoredKey();
    render(<WalletCard />);
    await settle();
    expect(text('no wallet yet')).not.toBeNull();
    expect(screen.getByTestId('wallet-balance').textContent).toBe('0');
    expect(screen.getAllByRole('alert').map((e) => e.textContent)).toContain('no wallet key in the credential store');
  });

  it('opens the funding dialog and loads again when it reports a funding', async () => {
    withKey();
    render(<WalletCard />);
    await settle();
    await click('fund credit & spending cap');
    await click('report funded');
    expect(fake.callsOf('wallet_status')).toHaveLength(2);
    await click('close dialog');
    expect(screen.queryByRole('button', { name: 'report funded' })).toBeNull();
  });

  it('enables "import key" only for 64 hex digits', async () => {
    withKey();
    render(<WalletCard />);
    await settle();
    for (const [input, enabled] of [
      [HEX.slice(1), false],
      [`0X${HEX}`, false],
      [` 0x${HEX} `, true],
      [HEX, true],
    ] as const) {
      await type('import private key (hex)', input);
      expect(button('import key').disabled, input).toBe(!enabled);
    }
  });

  it('imports at once when a fresh status says there is no key', async () => {
    withKey().reply('wallet_status', { hasKey: false, sessionState: { state: 'none' } });
    fake.reply('wallet_import_key', { address: WALLET });
    render(<WalletCard />);
    await settle();
    await type('import private key (hex)', ` 0x${HEX} `);
    await click('import key');
    expect(fake.callsOf('wallet_import_key')).toEqual([{ hex: `0x${HEX}` }]);
    expect(text('key imported.')).not.toBeNull();
    expect(field('import private key (hex)')).toBe('');
  });

  it.each([
    ['import', 'import key', 'wallet_import_key'],
    ['generate', 'generate new', 'wallet_generate_key'],
  ])('asks before %s replaces a stored key; cancel calls nothing, replace goes on and reloads', async (_kind, label, cmd) => {
    withKey();
    followStoredKey();
    fake.on(cmd, () => {
      fake.reply('wallet_status', { hasKey: true, address: OTHER, sessionState: { state: 'none' } });
      fake.reply('chain_token_balance', { wei: '2000000000000000000' });
      return { address: OTHER };
    });
    render(<WalletCard />);
    await settle();
    await type('import private key (hex)', HEX);
    await click(label);
    expect(screen.getByTestId('replace-address').textContent).toBe(`current wallet: ${WALLET} · 1.2345 VELM`);
    expect(button('fund credit & spending cap').disabled).toBe(true);
    await click('cancel');
    expect(fake.callsOf(cmd)).toEqual([]);
    expect(screen.queryByTestId('replace-address')).toBeNull();

    await click(label);
    const loads = fake.callsOf('chain_token_balance').length;
    await click('replace key');
    expect(fake.callsOf(cmd)).toHaveLength(1);
    expect(text(cmd === 'wallet_import_key' ? 'key imported.' : 'new wallet generated.')).not.toBeNull();
    // The card and the page's figures read the new wallet's balance.
    expect(fake.callsOf('chain_token_balance').length).toBeGreaterThan(loads);
    expect(screen.getByTitle(OTHER)).toBeTruthy();
    expect(screen.getByTestId('wallet-balance').textContent).toBe('2');
  });

  it('a key stored elsewhere while the balance read is out: the card loads that key, not the one it was reading', async () => {
    withKey();
    followStoredKey();
    const balance = fake.hold('chain_token_balance');
    render(<WalletCard />);
    await settle();
    const first = await balance.next();
    fake.reply('wallet_status', { hasKey: true, address: OTHER, sessionState: { state: 'none' } });
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
    });
    await settle();
    first.resolve({ wei: '1000000000000000000' });
    (await balance.next()).resolve({ wei: '2000000000000000000' });
    await settle();
    expect(screen.getByTitle(OTHER)).toBeTruthy();
    expect(screen.getByTestId('wallet-balance').textContent).toBe('2');
  });

  it('asks also when the status cannot be read, naming the last address seen, or none', async () => {
    withKey();
    fake.reply('wallet_generate_key', { address: OTHER });
    render(<WalletCard />);
    await settle();
    fake.reject('wallet_status', commandError('internal_error', 'credential store locked'));
    await click('generate new');
    expect(screen.getByTestId('replace-address').textContent).toBe(`current wallet: ${WALLET} · 1.2345 VELM`);
    await click('cancel');
    cleanup();

    render(<WalletCard />);
    await settle();
    await click('generate new');
    expect(screen.getByTestId('replace-address').textContent).toBe(
      'the wallet status could not be read — a stored key may be replaced.',
    );
    await click('cancel');
    expect(fake.callsOf('wallet_generate_key')).toEqual([]);
  });
});

describe('node preferences card', () => {
  const SAVED = {
    ollamaUrl: 'http://127.0.0.1:11434',
    models: ['llama3.2'],
    stakeVelmDecimal: '1000',
    autoFaucet: false,
    modelPrices: { 'llama3.2': '5' },
  };

  it('shows "no saved config" after a failed read, with no error', async () => {
    fake.reject('node_config_get', 'stored node config is corrupt: expected value at line 1');
    render(<NodePreferencesCard shown={false} />);
    await settle();
    expect(text('no saved config — run the node setup first.')).not.toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('without a saved file shows no form, so no partial file can be written', async () => {
    fake.reply('node_config_get', null).reply('node_config_save', null);
    const { rerender } = render(<NodePreferencesCard shown={false} />);
    await settle();
    expect(text('no saved config — run the node setup first.')).not.toBeNull();
    expect(screen.queryByRole('button', { name: 'save preferences' })).toBeNull();
    expect(screen.queryByLabelText('gateway')).toBeNull();

    // The setup writes the file; the card shows it the next time it is shown.
    fake.reply('node_config_get', SAVED);
    rerender(<NodePreferencesCard shown />);
    await settle();
    expect(field('ollama url')).toBe('http://127.0.0.1:11434');
  });

  it('saves nothing when the file is gone by the time of the save, and shows that none is saved', async () => {
    const read = fake.hold('node_config_get');
    fake.reply('node_config_save', null);
    render(<NodePreferencesCard shown={false} />);
    (await read.next()).resolve(SAVED);
    await settle();
    await type('ollama url', 'http://10.0.0.2:11434');
    await act(async () => {
      fireEvent.click(button('save preferences'));
    });
    (await read.next()).resolve(null);
    await settle();
    expect(fake.callsOf('node_config_save')).toEqual([]);
    expect(text('no saved config — run the node setup first.')).not.toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('drops what models and stake may not hold as it is typed', async () => {
    fake.reply('node_config_get', SAVED).reply('node_config_save', null);
    render(<NodePreferencesCard shown={false} />);
    await settle();
    await type('models (comma-separated)', 'llama3.2,');
    expect(field('models (comma-separated)')).toBe('llama3.2');
    await type('models (comma-separated)', 'llama3.2, ');
    expect(field('models (comma-separated)')).toBe('llama3.2');
    await type('models (comma-separated)', 'llama3.2,qwen2');
    await type('stake (VELM, min 1000)', '2,5a00');
    expect(field('stake (VELM, min 1000)')).toBe('2500');
    await click('save preferences');
    expect(fake.callsOf('node_config_save')[0].config).toEqual({ ...SAVED, models: ['llama3.2', 'qwen2'], stakeVelmDecimal: '2500' });
  });

  it('reads again when shown and before saving, and saves only its edits over the newer file', async () => {
    let file: Record<string, unknown> = SAVED;
    fake.on('node_config_get', () => file).reply('node_config_save', null);
    const { rerender } = render(<NodePreferencesCard shown={false} />);
    await settle();
    await type('ollama url', 'http://10.0.0.2:11434');
    // The setup wizard saves newer settings meanwhile.
    file = { ...SAVED, models: ['qwen2'], stakeVelmDecimal: '5000', electricityWei: '7' };
    rerender(<NodePreferencesCard shown />);
    await settle();
    expect(fake.callsOf('node_config_get')).toHaveLength(2);
    expect([field('models (comma-separated)'), field('ollama url')]).toEqual(['qwen2', 'http://10.0.0.2:11434']);

    file = { ...file, autoFaucet: true };
    await click('save preferences');
    expect(fake.callsOf('node_config_get')).toHaveLength(3);
    expect(fake.callsOf('node_config_save')).toEqual([{ config: { ...file, ollamaUrl: 'http://10.0.0.2:11434' } }]);
  });

  it('keeps the edits and shows the text when saving fails, and does not save when the fresh read fails', async () => {
    fake.reply('node_config_get', SAVED).reject('node_config_save', 'failed to write node config: disk full');
    render(<NodePreferencesCard shown={false} />);
    await settle();
    await type('gateway', 'wss://gw.example/node');
    await click('save preferences');
    expect(screen.getByRole('alert').textContent).toBe('failed to write node config: disk full');
    expect(field('gateway')).toBe('wss://gw.example/node');

    fake.reject('node_config_get', 'stored node config is corrupt: trailing comma');
    await click('save preferences');
    expect(screen.getByRole('alert').textContent).toBe('stored node config is corrupt: trailing comma');
    expect(fake.callsOf('node_config_save')).toHaveLength(1);
  });
});

describe('appearance card', () => {
  const root = document.documentElement;
  const stored = () => [
    localStorage.getItem('velmora.appearance.accentHue'),
    localStorage.getItem('velmora.appearance.density'),
    localStorage.getItem('velmora.appearance.reduceMotion'),
  ];
  const pressed = () => screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent);

  it('a change writes all three keys, then applies them', async () => {
    localStorage.setItem('velmora.appearance.accentHue', 'purple');
    render(<AppearanceCard />);
    expect(text('accent hue (0°)')).not.toBeNull();
    expect(pressed()).toEqual(['cozy']);
    await click('roomy');
    expect(stored()).toEqual(['0', 'roomy', '0']);
    expect([root.style.fontSize, root.style.filter]).toEqual(['16.5px', '']);
    await type(/accent hue/, '120');
    await act(async () => {
      fireEvent.click(screen.getByLabelText('reduce motion'));
    });
    expect(stored()).toEqual(['120', 'roomy', '1']);
    expect([root.style.filter, root.classList.contains('reduce-motion')]).toEqual(['hue-rotate(120deg)', true]);
    expect(text('accent hue (120°)')).not.toBeNull();
  });

  it('selects no density for an unknown stored one', () => {
    localStorage.setItem('velmora.appearance.density', 'spacious');
    render(<AppearanceCard />);
    expect(screen.queryAllByRole('button', { pressed: true })).toEqual([]);
  });
});

describe('updates card', () => {
  it('a check without an update says so and keeps "install update" disabled', async () => {
    fake.reply('updater_check', { available: false });
    render(<UpdatesCard />);
    expect(text('no update pending')).not.toBeNull();
    await click('check for updates');
    expect(text('you are on the latest version.')).not.toBeNull();
    expect(text('no update pending')).toBeNull();
    expect(button('install update').disabled).toBe(true);
  });

  it.each([
    [{ restarted: false }, 'you are on the latest version.'],
    [{ restarted: true }, 'update installed.'],
  ])('an install answering %j shows %s', async (reply, message) => {
    fake.reply('updater_check', { available: true, version: '0.4.0' }).reply('updater_install', reply);
    render(<UpdatesCard />);
    await click('check for updates');
    expect(text('update available — v0.4.0 — install below.')).not.toBeNull();
    await click('install update');
    expect(text(message)).not.toBeNull();
    expect(button('install update').disabled).toBe(true);
  });

  it('shows a failure and keeps the update offered; the buttons wait while a call runs', async () => {
    fake.reply('updater_check', { available: true, version: '0.4.0' });
    const held = fake.hold('updater_install');
    render(<UpdatesCard />);
    await click('check for updates');
    await click('install update');
    expect([button('check for updates').disabled, button('installing…').disabled]).toEqual([true, true]);
    (await held.next()).reject(commandError('internal_error', 'updater failed: signature mismatch'));
    await settle();
    expect(text('updater failed: signature mismatch')).not.toBeNull();
    expect(button('install update').disabled).toBe(false);
  });
});

describe('a second click before the card redraws', () => {
  it('checks for updates once, installs once, and saves node preferences once', async () => {
    const check = fake.hold('updater_check');
    const install = fake.hold('updater_install');
    const save = fake.hold('node_config_save');
    fake.reply('node_config_get', { ollamaUrl: 'http://127.0.0.1:11434', models: ['llama3.2'] });
    render(
      <>
        <UpdatesCard />
        <NodePreferencesCard shown={false} />
      </>,
    );
    await settle();
    await clickTwiceBeforeRedraw(button('check for updates'));
    (await check.next()).resolve({ available: true, version: '0.4.0' });
    await settle();
    await clickTwiceBeforeRedraw(button('install update'));
    (await install.next()).resolve({ restarted: true });
    await clickTwiceBeforeRedraw(button('save preferences'));
    (await save.next()).resolve(null);
    await settle();
    expect([fake.callsOf('updater_check'), fake.callsOf('updater_install'), fake.callsOf('node_config_save')].map((c) => c.length)).toEqual([1, 1, 1]);
    expect([text('update installed.'), text('saved.')].every((e) => e !== null)).toBe(true);
  });
});

describe('about card', () => {
  let clipboard: string[];
  beforeEach(() => {
    clipboard = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (t: string) => void clipboard.push(t) },
    });
  });

  it('shows the version, the links, and copies the diagnostics', async () => {
    fake.reply('plugin:app|version', '0.3.5').reply('wallet_status', { hasKey: true, address: WALLET });
    render(<AboutCard chatBaseUrl="https://chat.example" />);
    await settle();
    expect(screen.getByText('v0.3.5')).toBeTruthy();
    expect(screen.getAllByRole('link').map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['velmora.ai ↗', 'https://velmora.ai'],
      ['chat ↗', 'https://chat.example'],
      ['docs ↗', 'https://velmora.ai/docs'],
    ]);
    await click('copy diagnostics');
    expect(clipboard).toEqual([`Velmora Desktop v0.3.5\nwallet: ${WALLET}`]);
  });

  it('shows "?" for an unreadable version and "none" without a wallet; a refused clipboard shows nothing', async () => {
    fake.reject('plugin:app|version', 'Command plugin:app|version not allowed by ACL');
    fake.reject('wallet_status', commandError('internal_error', 'credential store locked'));
    render(<AboutCard chatBaseUrl="https://chat.example" />);
    await settle();
    expect(screen.getByText('v?')).toBeTruthy();
    await click('copy diagnostics');
    expect(clipboard).toEqual(['Velmora Desktop v?\nwallet: none']);
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) },
    });
    await click('copy diagnostics');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
