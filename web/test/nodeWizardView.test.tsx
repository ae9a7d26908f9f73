import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { NodeSetupWizard } from '../src/features/node/NodeSetupWizard';
import { OperatorKeyDialog, useOperatorKeyDialog } from '../src/features/node/OperatorKeyDialog';
import type { NodeStartConfig } from '../src/bridge/records';
import { WALLET as ADDRESS, chainInfo, commandError } from '../../tests/support/console-records.mjs';
import { wizardNative } from '../../tests/support/node-native.mjs';
import { installFakeNative } from './support/fakeNative';
import { clickTwiceBeforeRedraw } from './support/clicks';

const KEY = `0x${'ab'.repeat(32)}`;

let fake: ReturnType<typeof installFakeNative>;
let launched: NodeStartConfig[];

/** The wizard with its key dialog, owned as the node pillar owns them. */
function Wizard() {
  const keys = useOperatorKeyDialog();
  return (
    <>
      <NodeSetupWizard onLaunch={(c) => launched.push(c)} onOpenKeyDialog={keys.open} />
      <OperatorKeyDialog state={keys} />
    </>
  );
}

const working = () => wizardNative(fake);

const settle = () => act(async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
});
const cmds = () => fake.calls.map((c) => c.cmd);
const step = (i: number) => document.querySelector<HTMLElement>(`[data-step="${i}"]`)!;
const autoFaucet = () => screen.getByRole('switch', { name: /auto-faucet/ }).getAttribute('aria-checked');
const button = (name: string) => screen.getByRole('button', { name });
const click = (element: Element) => act(() => void fireEvent.click(element));
const type = (label: string, value: string) => act(() => void fireEvent.input(screen.getByLabelText(label), { target: { value } }));

beforeEach(() => {
  fake = installFakeNative();
  launched = [];
});

afterEach(() => {
  cleanup();
  fake.uninstall();
});

describe('opening', () => {
  it('reads the settings, then the chain, then Ollama and its catalog; the wallet alongside', async () => {
    working();
    const config = fake.hold('node_config_get');
    render(<Wizard />);
    await settle();
    expect(cmds()).toEqual(['node_config_get', 'wallet_status', 'chain_token_balance']);
    (await config.next()).resolve({ ollamaUrl: 'http://gpu:11434', models: ['qwen2.5', 'gone'] });
    await settle();
    expect(cmds().slice(3)).toEqual(['chain_info', 'ollama_preflight', 'ollama_models']);
    expect(fake.callsOf('ollama_preflight')).toEqual([{ ollamaUrl: 'http://gpu:11434' }]);
    expect(fake.callsOf('ollama_models')).toEqual([{ ollamaUrl: 'http://gpu:11434' }]);
    // The saved model the catalog does not list is gone from the selection.
    expect(screen.getByText('select at least one · 1 selected')).toBeTruthy();
    expect(button('qwen2.5').getAttribute('aria-pressed')).toBe('true');
    expect(step(3).textContent).toContain('0x8ba1f109…d64DBA72');
    expect(step(3).textContent).toContain('2500 VELM');
  });

  it.each([
    ['absent on 42161', {}, chainInfo({ chainId: 42161 }), 'false'],
    ['true on 42161', { autoFaucet: true }, chainInfo({ chainId: 42161 }), 'true'],
    ['absent on 421614', {}, chainInfo(), 'true'],
    ['false on 421614', { autoFaucet: false }, chainInfo(), 'false'],
    ['absent, chain refused', {}, commandError('internal_error', 'no wallet key'), 'true'],
  ])('auto-faucet saved %s', async (_name, saved, chain, expected) => {
    working();
    fake.reply('node_config_get', { ollamaUrl: 'http://o', ...saved });
    if ('kind' in chain) fake.reject('chain_info', chain);
    else fake.reply('chain_info', chain);
    render(<Wizard />);
    await settle();
    expect(autoFaucet()).toBe(expected);
  });

  it('does nothing more once closed before the settings arrive, and drops late wallet replies', async () => {
    working();
    const config = fake.hold('node_config_get');
    const wallet = fake.hold('wallet_status');
    render(<Wizard />);
    await settle();
    cleanup();
    (await config.next()).resolve({});
    (await wallet.next()).resolve({ hasKey: true, address: ADDRESS });
    await settle();
    expect(cmds()).toEqual(['node_config_get', 'wallet_status']);
  });
});

describe('the Ollama check and the catalog', () => {
  it('probes on leaving a changed URL, on Enter, and on retry with the default for a blank field', async () => {
    working();
    render(<Wizard />);
    await settle();
    const input = screen.getByLabelText('Ollama URL');
    const probes = () => fake.callsOf('ollama_preflight').map((a) => a.ollamaUrl);
    await act(() => void fireEvent.blur(input));
    expect(probes()).toEqual(['http://127.0.0.1:11434']);
    await type('Ollama URL', ' http://gpu:11434 ');
    await act(() => void fireEvent.blur(input));
    await settle();
    await act(() => void fireEvent.keyDown(input, { key: 'Enter' }));
    await settle();
    await type('Ollama URL', '  ');
    await act(() => void fireEvent.blur(input));
    await act(() => void fireEvent.keyDown(input, { key: 'Enter' }));
    await click(button('retry'));
    await settle();
    expect(probes()).toEqual(['http://127.0.0.1:11434', 'http://gpu:11434', 'http://gpu:11434', 'http://127.0.0.1:11434']);
  });

  it('empties the catalog on a failed load but keeps the selection', async () => {
    working();
    render(<Wizard />);
    await settle();
    await click(button('llama3.2'));
    expect(screen.getByText('select at least one · 1 selected')).toBeTruthy();
    fake.reject('ollama_models', 'ollama /api/tags failed: connection refused');
    await click(button('refresh'));
    await settle();
    expect(step(5).textContent).toContain('No Ollama models found — pull a model in Ollama first (e.g. ollama pull llama3.2), then refresh.');
    expect(screen.getByText('select at least one · 1 selected')).toBeTruthy();
    expect(step(5).dataset.state).toBe('active');
  });

  it('shows an unreachable server, its error in the banner, and holds step 0', async () => {
    working();
    fake.reject('ollama_preflight', 'ollama unreachable at http://127.0.0.1:11434: connection refused');
    render(<Wizard />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('ollama unreachable at http://127.0.0.1:11434: connection refused');
    expect(step(0).textContent).toContain(
      'Ollama is unreachable at http://127.0.0.1:11434. Start Ollama or install it from ollama.com, then retry — this wizard cannot continue without an inference backend.',
    );
    expect(step(0).dataset.state).toBe('active');
    expect(step(5).textContent).toContain('Reachable Ollama unlocks the catalog.');
    expect(fake.callsOf('ollama_models')).toEqual([]);
  });
});

describe('launch', () => {
  async function readyToLaunch() {
    working();
    render(<Wizard />);
    await settle();
    await click(button('llama3.2'));
  }

  it('saves, then hands the same settings to the launch', async () => {
    await readyToLaunch();
    expect(step(7).dataset.state).toBe('active');
    expect(screen.queryByText(/to unlock launch/)).toBeNull();
    await click(button('save & start node'));
    await settle();
    const expected = {
      ollamaUrl: 'http://127.0.0.1:11434',
      models: ['llama3.2'],
      stakeVelmDecimal: '1000',
      autoFaucet: true,
      gatewayWsUrl: 'wss://gateway.velmora.ai/node',
    };
    expect(fake.callsOf('node_config_save')).toEqual([{ config: expected }]);
    expect(launched).toEqual([expected]);
    expect(button('saving & spawning…').hasAttribute('disabled')).toBe(true);
  });

  it('a second click before the wizard redraws saves and launches nothing more', async () => {
    await readyToLaunch();
    const save = fake.hold('node_config_save');
    await clickTwiceBeforeRedraw(button('save & start node'));
    (await save.next()).resolve(null);
    await settle();
    expect([fake.callsOf('node_config_save').length, launched.length]).toEqual([1, 1]);
  });

  it('shows a refused save and starts nothing', async () => {
    await readyToLaunch();
    fake.reject('node_config_save', 'failed to write node config: Permission denied');
    await click(button('save & start node'));
    await settle();
    expect(step(7).querySelector('.node-alert')!.textContent).toBe('failed to write node config: Permission denied');
    expect(launched).toEqual([]);
    expect(button('save & start node').hasAttribute('disabled')).toBe(false);
  });

  it('names the first unmet step while launch is locked', async () => {
    await readyToLaunch();
    await type('Stake amount in VELM', '0.0');
    expect(screen.getByText('complete step 4 to unlock launch')).toBeTruthy();
    expect(screen.getByText('enter a positive decimal with at most 18 fractional digits')).toBeTruthy();
    expect([3, 4, 5, 7].map((i) => step(i).dataset.state)).toEqual(['done', 'active', 'locked', 'locked']);
  });
});

describe('the operator wallet', () => {
  it('offers a retry, not a new key, when the wallet cannot be read', async () => {
    working();
    fake.reject('wallet_status', commandError('internal_error', 'credential store locked'));
    render(<Wizard />);
    await settle();
    expect(step(3).textContent).toContain('could not read the wallet: credential store locked');
    expect(screen.queryByRole('button', { name: 'create key' })).toBeNull();
    fake.reply('wallet_status', { hasKey: false, sessionState: { state: 'none' } });
    await click(within3('retry'));
    await settle();
    expect(screen.getByRole('button', { name: 'create key' })).toBeTruthy();
  });

  it('imports a key through the dialog and reads the wallet again', async () => {
    working();
    let stored = false;
    fake
      .on('wallet_status', () =>
        stored ? { hasKey: true, address: ADDRESS, sessionState: { state: 'none' } } : { hasKey: false, sessionState: { state: 'none' } },
      )
      .on('wallet_import_key', () => {
        stored = true;
        return { address: ADDRESS };
      });
    render(<Wizard />);
    await settle();
    await click(button('import key'));
    const dialog = screen.getByRole('dialog', { name: 'import operator key' });
    expect(dialog).toBeTruthy();
    await type('Private key hex', `0X${KEY.slice(2)}`);
    await click(screen.getAllByRole('button', { name: 'import key' }).at(-1)!);
    expect(dialog.textContent).toContain('Enter a 32-byte hex private key (64 hex characters, optional 0x prefix).');
    expect(fake.callsOf('wallet_import_key')).toEqual([]);
    await type('Private key hex', ` ${KEY} `);
    await click(screen.getAllByRole('button', { name: 'import key' }).at(-1)!);
    await settle();
    await settle();
    expect(fake.callsOf('wallet_import_key')).toEqual([{ hex: KEY }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    // At opening, the replacement guard's fresh read, and the read after the import.
    expect(fake.callsOf('wallet_status')).toHaveLength(3);
    expect(step(3).textContent).toContain('0x8ba1f109…d64DBA72');
  });
});

function within3(name: string) {
  return [...step(3).querySelectorAll('button')].find((b) => b.textContent === name)!;
}

vi.setConfig({ testTimeout: 10_000 });
