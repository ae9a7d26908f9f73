import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  chainInfo,
  chainTokenBalance,
  nodeConfigGet,
  nodeConfigSave,
  ollamaModels,
  ollamaPreflight,
} from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import type { ChainInfo, NodeStartConfig } from '../../bridge/records';
import { chainLabel, formatWei, isTestnetChain, TESTNET_CHAIN_ID } from '../../shared/amounts';
import { Icon } from '../../shared/icons';
import { shortenMiddle } from '../../shared/text';
import { useWalletView, walletStore } from '../../wallet/store';
import type { KeyMode } from './OperatorKeyDialog';
import {
  buildNodeStartConfig,
  checkGatewayWsUrl,
  currentStep,
  DEFAULT_OLLAMA_URL,
  defaultForm,
  defaultGatewayWsUrl,
  formFromSaved,
  gates,
  isValidBenchTimeout,
  isValidStake,
  isWholeWei,
  OLLAMA_SITE,
  priceOverrideWarning,
  readModelNames,
  readOllamaProbe,
  readSavedNodeConfig,
  stepState,
  type KeptPaths,
  type WizardForm,
} from './wizard';
import './node.css';

export interface NodeSetupWizardProps {
  /** Starts the node with the settings just saved. */
  onLaunch: (config: NodeStartConfig) => void;
  /** Opens the operator key dialog. */
  onOpenKeyDialog: (mode: KeyMode) => void;
}

interface Probe {
  checking: boolean;
  ok: boolean | null;
  version: string | null;
  error: string | null;
}

interface Catalog {
  loading: boolean;
  names: string[];
}

interface WalletReply {
  hasKey?: unknown;
  address?: unknown;
}

/**
 * The wallet as the page's store last read it. Only a read that succeeded and
 * found no key offers to create or import one: a key that merely could not be
 * read must not be replaced by accident.
 */
type WalletRead =
  | { phase: 'reading' }
  | { phase: 'failed'; error: string }
  | { phase: 'read'; reply: WalletReply; balanceWei: string | null };

const STEP_TITLES = [
  'inference backend',
  'network',
  'gateway websocket',
  'operator wallet',
  'stake & funding',
  'models to serve',
  'advanced pricing',
  'launch',
];

const shortAddress = (address: string) => shortenMiddle(address, 10, 8);
const shortModel = (model: string) => shortenMiddle(model, 14, 6);

function Spinner() {
  return <Icon name="spinner" size={12} class="vc-spin node-spinner" />;
}

function StepCard(props: { index: number; current: number; children: ComponentChildren }) {
  const state = stepState(props.index, props.current);
  return (
    <section class={`node-step node-step-${state}`} data-step={props.index} data-state={state}>
      <header class="node-step-head">
        <span class="node-step-badge font-data">{state === 'done' ? '✓' : props.index}</span>
        <h3 class="node-step-title font-data">{STEP_TITLES[props.index]}</h3>
        {state === 'locked' && <span class="node-step-tag font-data">locked</span>}
      </header>
      <div class="node-step-body">{props.children}</div>
    </section>
  );
}

function Switch(props: { label: string; checked: boolean; onToggle: () => void; marker?: string }) {
  return (
    <button type="button" role="switch" aria-checked={props.checked} class="node-switch" onClick={props.onToggle}>
      <span class="node-switch-track" data-on={props.checked ? '' : undefined}>
        <span class="node-switch-knob" />
      </span>
      <span class="node-switch-label font-data">{props.label}</span>
      {props.marker && <span class="node-switch-marker">{props.marker}</span>}
    </button>
  );
}

/** A labelled input whose text, when not blank and not valid, gets a line saying what is wrong. */
function CheckedField(props: {
  id: string;
  label: string;
  accessibleLabel: string;
  placeholder: string;
  inputMode: 'decimal' | 'numeric';
  value: string;
  onInput: (value: string) => void;
  valid: (text: string) => boolean;
  invalidText: string;
}) {
  return (
    <>
      <label class="node-label font-data" for={props.id}>
        {props.label}
      </label>
      <input
        id={props.id}
        class="node-input font-data"
        inputMode={props.inputMode}
        aria-label={props.accessibleLabel}
        placeholder={props.placeholder}
        value={props.value}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
      {props.value.trim() !== '' && !props.valid(props.value) && <p class="node-field-error">{props.invalidText}</p>}
    </>
  );
}

function SummaryRow({ label, value }: { label: string; value: string }) {
  return (
    <div class="node-row">
      <span class="node-row-label font-data">{label}</span>
      <span class="node-row-value font-data" title={value}>
        {value}
      </span>
    </div>
  );
}

export function NodeSetupWizard({ onLaunch, onOpenKeyDialog }: NodeSetupWizardProps) {
  const [form, setForm] = useState<WizardForm>(defaultForm);
  const [probe, setProbe] = useState<Probe>({ checking: true, ok: null, version: null, error: null });
  const [catalog, setCatalog] = useState<Catalog>({ loading: false, names: [] });
  const [chainId, setChainId] = useState<number | null>(null);
  const [launchError, setLaunchError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [showAdvanced, setShowAdvanced] = useState(false);
  const [showInsecureNote, setShowInsecureNote] = useState(false);

  const alive = useRef(true);
  const lastProbed = useRef<string | null>(null);
  const kept = useRef<KeptPaths>({});
  // Tickets: only the newest probe, catalog load and balance read may land.
  const probeTicket = useRef(0);
  const catalogTicket = useRef(0);
  const balanceTicket = useRef(0);

  const update = (change: Partial<WizardForm>) => setForm((f) => ({ ...f, ...change }));

  const loadCatalog = async (url: string) => {
    const ticket = ++catalogTicket.current;
    setCatalog((c) => ({ loading: true, names: c.names }));
    try {
      const names = readModelNames(await ollamaModels(url));
      if (!alive.current || ticket !== catalogTicket.current) return;
      setCatalog({ loading: false, names });
      setForm((f) => ({ ...f, models: f.models.filter((m) => names.includes(m)) }));
    } catch {
      if (!alive.current || ticket !== catalogTicket.current) return;
      setCatalog({ loading: false, names: [] });
    }
  };

  const checkOllama = async (url: string) => {
    const ticket = ++probeTicket.current;
    lastProbed.current = url;
    setProbe({ checking: true, ok: null, version: null, error: null });
    try {
      const { reachable, version } = readOllamaProbe(await ollamaPreflight(url));
      if (!alive.current || ticket !== probeTicket.current) return;
      setProbe({ checking: false, ok: reachable, version, error: reachable ? null : 'Ollama did not answer' });
      if (reachable) {
        void loadCatalog(url);
      } else {
        catalogTicket.current += 1;
        setCatalog({ loading: false, names: [] });
      }
    } catch (e) {
      if (!alive.current || ticket !== probeTicket.current) return;
      setProbe({ checking: false, ok: false, version: null, error: errorText.node(e) });
      catalogTicket.current += 1;
      setCatalog({ loading: false, names: [] });
    }
  };

  // Opening: the saved settings, then the chain, then the Ollama check.
  useEffect(() => {
    alive.current = true;
    (async () => {
      let saved = null;
      try {
        saved = readSavedNodeConfig(await nodeConfigGet());
      } catch {
        saved = null;
      }
      if (!alive.current) return;
      if (saved) {
        setForm(formFromSaved(saved));
        kept.current = { daemonBundlePath: saved.daemonBundlePath, nodePath: saved.nodePath };
      }
      let chain: ChainInfo | null = null;
      try {
        chain = await chainInfo();
      } catch {
        // The chain stays unknown until the wizard opens again.
      }
      if (!alive.current) return;
      if (chain) {
        const id = typeof chain.chainId === 'number' ? chain.chainId : null;
        setChainId(id);
        if (!isTestnetChain(id) && typeof saved?.autoFaucet !== 'boolean') update({ autoFaucet: false });
      }
      void checkOllama(saved?.ollamaUrl ?? DEFAULT_OLLAMA_URL);
    })();
    return () => {
      alive.current = false;
    };
  }, []);

  // The wallet is the page's store's; the wizard reads the balance of each address it names.
  const view = useWalletView();
  const [balance, setBalance] = useState<{ address: string; wei: string | null } | null>(null);
  const storedAddress = view.status?.hasKey === true ? view.status.address : undefined;
  useEffect(() => {
    const ticket = ++balanceTicket.current;
    if (typeof storedAddress !== 'string' || storedAddress === '') return;
    (async () => {
      let wei: string | null = null;
      try {
        const reply = await chainTokenBalance();
        wei = typeof reply?.wei === 'string' ? reply.wei : null;
      } catch {
        wei = null;
      }
      if (!alive.current || ticket !== balanceTicket.current) return;
      walletStore.noteBalance(storedAddress, wei);
      setBalance({ address: storedAddress, wei });
    })();
  }, [storedAddress]);
  const retryWallet = () => void walletStore.refresh().catch(() => {});
  const wallet: WalletRead = view.status
    ? {
        phase: 'read',
        reply: view.status as WalletReply,
        balanceWei: balance !== null && balance.address === storedAddress ? balance.wei : null,
      }
    : view.error !== null && !view.reading
      ? { phase: 'failed', error: errorText.node(view.error) }
      : { phase: 'reading' };

  const walletReply = wallet.phase === 'read' ? wallet.reply : null;
  const address = typeof walletReply?.address === 'string' ? walletReply.address : '';
  const balanceWei = wallet.phase === 'read' ? wallet.balanceWei : null;
  const met = gates(form, { probeOk: probe.ok, wallet: walletReply, catalog: catalog.names });
  const step = currentStep(met);
  const wsMessage = checkGatewayWsUrl(form.gatewayWsUrl, form.allowInsecureWs);
  const typedOllama = form.ollamaUrl.trim() === '' ? DEFAULT_OLLAMA_URL : form.ollamaUrl;
  const banner = probe.ok !== true ? (launchError ?? probe.error) : null;
  const priceEntries = Object.entries(form.modelPrices).filter(([, price]) => price.trim() !== '');

  const launch = async () => {
    if (step !== 7 || saving) return;
    setSaving(true);
    setLaunchError(null);
    const config = buildNodeStartConfig(form, kept.current);
    try {
      await nodeConfigSave(structuredClone(config));
    } catch (e) {
      if (!alive.current) return;
      setLaunchError(errorText.node(e));
      setSaving(false);
      return;
    }
    if (alive.current) onLaunch(config);
  };

  const toggleModel = (name: string) =>
    setForm((f) => ({
      ...f,
      models: f.models.includes(name) ? f.models.filter((m) => m !== name) : [...f.models, name],
    }));

  return (
    <div class="node-wizard">
      <header class="node-wizard-head">
        <h2 class="node-wizard-title font-data">node setup wizard</h2>
        <span class="node-wizard-chain font-data text-dim">zero-terminal · {chainLabel(chainId)}</span>
      </header>
      {banner && (
        <div class="node-alert node-banner" role="alert">
          {banner}
        </div>
      )}

      <StepCard index={0} current={step}>
        <div class="node-field-row">
          <input
            class="node-input font-data"
            aria-label="Ollama URL"
            placeholder={DEFAULT_OLLAMA_URL}
            value={form.ollamaUrl}
            onInput={(e) => update({ ollamaUrl: e.currentTarget.value })}
            onBlur={() => {
              const url = form.ollamaUrl.trim();
              if (url !== '' && url !== lastProbed.current) void checkOllama(url);
            }}
            onKeyDown={(e) => {
              const url = e.currentTarget.value.trim();
              if (e.key === 'Enter' && url !== '') void checkOllama(url);
            }}
          />
          <button
            type="button"
            class="node-button"
            disabled={probe.checking}
            onClick={() => void checkOllama(form.ollamaUrl.trim() || DEFAULT_OLLAMA_URL)}
          >
            retry
          </button>
        </div>
        {probe.checking ? (
          <p class="node-status-line text-dim">
            <Spinner /> probing ollama…
          </p>
        ) : probe.ok ? (
          <p class="node-status-line text-ok">
            ✓ reachable{probe.version ? ` · v${probe.version}` : ''}
          </p>
        ) : (
          <div class="node-alert">
            Ollama is unreachable at {typedOllama}. Start Ollama or install it from {OLLAMA_SITE}, then retry — this
            wizard cannot continue without an inference backend.
          </div>
        )}
      </StepCard>

      <StepCard index={1} current={step}>
        <div class="node-row">
          <span class="node-row-label font-data">chain</span>
          <span class="node-row-value font-data">{chainLabel(chainId)}</span>
        </div>
        {chainId !== null && chainId !== TESTNET_CHAIN_ID && (
          <div class="node-alert">
            Live network — the stake, electricity and model prices you configure below are REAL value on{' '}
            {chainLabel(chainId)}.
          </div>
        )}
        <p class="node-note">
          Informational only — the daemon targets this network's deployed contracts automatically.
        </p>
      </StepCard>

      <StepCard index={2} current={step}>
        <input
          class="node-input font-data"
          aria-label="Gateway WebSocket URL"
          placeholder={defaultGatewayWsUrl()}
          value={form.gatewayWsUrl}
          onInput={(e) => update({ gatewayWsUrl: e.currentTarget.value })}
        />
        {wsMessage && <div class="node-alert">{wsMessage}</div>}
        <Switch
          label="allow insecure ws:// for LAN testing"
          checked={form.allowInsecureWs}
          marker={showInsecureNote || form.allowInsecureWs ? '▾' : '▸'}
          onToggle={() => {
            update({ allowInsecureWs: !form.allowInsecureWs });
            setShowInsecureNote((shown) => !shown);
          }}
        />
        {(showInsecureNote || form.allowInsecureWs) && (
          <p class="node-note">
            The daemon refuses remote plaintext ws:// links (no TLS ⇒ job content can be harvested by a
            man-in-the-middle). Toggling this sets the DAEMON_ALLOW_INSECURE_WS allowance in your saved config —
            loopback addresses are always exempt. LAN testing only.
          </p>
        )}
      </StepCard>

      <StepCard index={3} current={step}>
        {met[3] && address !== '' ? (
          <>
            <SummaryRow label="address" value={shortAddress(address)} />
            <SummaryRow
              label="velm balance"
              value={balanceWei !== null ? `${formatWei(balanceWei)} VELM` : '—'}
            />
            <p class="node-note">
              Your node stakes, registers, and settles with this same key identity — one window, one key. There is no
              separate node identity.
            </p>
          </>
        ) : wallet.phase === 'reading' ? (
          <p class="node-status-line text-dim">
            <Spinner /> reading wallet…
          </p>
        ) : wallet.phase === 'failed' ? (
          <>
            <div class="node-alert">could not read the wallet: {wallet.error}</div>
            <button type="button" class="node-button" onClick={retryWallet}>
              retry
            </button>
          </>
        ) : wallet.reply.hasKey === true ? (
          <>
            <div class="node-alert">could not read the wallet: the stored key has no address</div>
            <button type="button" class="node-button" onClick={retryWallet}>
              retry
            </button>
          </>
        ) : (
          <>
            <p class="node-strong font-data">no wallet key found</p>
            <p class="node-note">
              The node needs your operator key to register and stake VELM on-chain. It uses the same 'node-key'
              identity as everything else in this window — one window, one key.
            </p>
            <div class="node-actions">
              <button type="button" class="node-button node-button-primary" onClick={() => onOpenKeyDialog('create')}>
                create key
              </button>
              <button type="button" class="node-button" onClick={() => onOpenKeyDialog('import')}>
                import key
              </button>
            </div>
          </>
        )}
      </StepCard>

      <StepCard index={4} current={step}>
        <CheckedField
          id="stake-input"
          label="stake (VELM, ≤18 decimals)"
          accessibleLabel="Stake amount in VELM"
          placeholder="100"
          inputMode="decimal"
          value={form.stakeVelm}
          onInput={(stakeVelm) => update({ stakeVelm })}
          valid={isValidStake}
          invalidText="enter a positive decimal with at most 18 fractional digits"
        />
        <Switch
          label="auto-faucet"
          checked={form.autoFaucet}
          onToggle={() => update({ autoFaucet: !form.autoFaucet })}
        />
        <p class="node-note">
          With auto-faucet on, the daemon claims testnet gas + stake from the gateway faucet at boot and waits up to 90
          seconds for funds to land before registering. Turn it off only if you fund the address manually — fallback
          address: <span class="font-data node-break">{address || '—'}</span>
        </p>
      </StepCard>

      <StepCard index={5} current={step}>
        <div class="node-field-row">
          <span class="node-note">select at least one · {form.models.length} selected</span>
          <button
            type="button"
            class="node-button"
            disabled={probe.ok !== true || catalog.loading}
            onClick={() => void loadCatalog(form.ollamaUrl.trim())}
          >
            refresh
          </button>
        </div>
        {catalog.loading && (
          <p class="node-status-line text-dim">
            <Spinner /> reading ollama catalog…
          </p>
        )}
        {probe.ok !== true ? (
          <p class="node-note">Reachable Ollama unlocks the catalog.</p>
        ) : catalog.names.length === 0 ? (
          !catalog.loading && (
            <div class="node-alert">
              No Ollama models found — pull a model in Ollama first (e.g.{' '}
              <code class="font-data">ollama pull llama3.2</code>), then refresh.
            </div>
          )
        ) : (
          <div class="node-chips">
            {catalog.names.map((name) => {
              const selected = form.models.includes(name);
              return (
                <button
                  key={name}
                  type="button"
                  class="node-chip font-data"
                  aria-pressed={selected}
                  onClick={() => toggleModel(name)}
                >
                  {name}
                </button>
              );
            })}
          </div>
        )}
      </StepCard>

      <StepCard index={6} current={step}>
        <button
          type="button"
          class="node-toggle font-data"
          aria-expanded={showAdvanced}
          onClick={() => setShowAdvanced((s) => !s)}
        >
          {showAdvanced ? '▾' : '▸'} {showAdvanced ? 'hide' : 'show'} electricity floor, price overrides &amp; boot
          bench timeout
        </button>
        {showAdvanced && (
          <div class="node-advanced">
            <CheckedField
              id="electricity-input"
              label="electricity cost floor (wei / token, optional)"
              accessibleLabel="Electricity cost floor in wei per token"
              placeholder="blank = none"
              inputMode="numeric"
              value={form.electricityWei}
              onInput={(electricityWei) => update({ electricityWei })}
              valid={isWholeWei}
              invalidText="must be a whole wei amount"
            />
            {form.models.length > 0 && (
              <>
                <p class="node-label font-data">
                  per-model price overrides (wei / token, optional — applied verbatim, the daemon clamps nothing)
                </p>
                {form.models.map((model) => {
                  const price = form.modelPrices[model] ?? '';
                  const warning = priceOverrideWarning(price);
                  return (
                    <div key={model} class="node-price">
                      <div class="node-field-row">
                        <span class="node-price-model font-data" title={model}>
                          {model}
                        </span>
                        <input
                          class="node-input font-data"
                          aria-label={`Price override for ${model}`}
                          placeholder="auto"
                          value={price}
                          onInput={(e) => {
                            const value = e.currentTarget.value;
                            setForm((f) => ({ ...f, modelPrices: { ...f.modelPrices, [model]: value } }));
                          }}
                        />
                      </div>
                      {warning && <p class="node-field-warning">⚠ {warning}</p>}
                    </div>
                  );
                })}
              </>
            )}
            <CheckedField
              id="bench-input"
              label="boot bench timeout (ms, optional)"
              accessibleLabel="Boot bench timeout in milliseconds"
              placeholder="blank = daemon default (60000)"
              inputMode="numeric"
              value={form.benchTimeoutMs}
              onInput={(benchTimeoutMs) => update({ benchTimeoutMs })}
              valid={isValidBenchTimeout}
              invalidText="must be a positive integer of milliseconds"
            />
          </div>
        )}
      </StepCard>

      <StepCard index={7} current={step}>
        <div class="node-summary">
          <SummaryRow label="ollama" value={`${form.ollamaUrl}${probe.version ? ` (v${probe.version})` : ''}`} />
          <SummaryRow label="network" value={chainLabel(chainId)} />
          <SummaryRow label="gateway ws" value={form.gatewayWsUrl} />
          <SummaryRow label="insecure ws allowance" value={form.allowInsecureWs ? 'yes (LAN)' : 'no'} />
          <SummaryRow label="operator" value={address ? shortAddress(address) : '—'} />
          <SummaryRow label="stake" value={`${form.stakeVelm} VELM`} />
          <SummaryRow label="auto-faucet" value={form.autoFaucet ? 'on (≤90s boot wait)' : 'off'} />
          <SummaryRow label="models" value={form.models.length > 0 ? form.models.join(', ') : '—'} />
          <SummaryRow
            label="electricity floor"
            value={form.electricityWei.trim() === '' ? 'auto' : `${form.electricityWei} wei/token`}
          />
          <SummaryRow
            label="price overrides"
            value={
              priceEntries.length > 0
                ? priceEntries.map(([model, price]) => `${shortModel(model)}=${price.trim()}`).join(', ')
                : 'none'
            }
          />
          <SummaryRow
            label="bench timeout"
            value={form.benchTimeoutMs.trim() === '' ? 'daemon default (60000 ms)' : `${form.benchTimeoutMs} ms`}
          />
        </div>
        {launchError && <div class="node-alert">{launchError}</div>}
        <button
          type="button"
          class="node-button node-button-primary node-launch"
          disabled={step !== 7 || saving}
          onClick={() => void launch()}
        >
          {saving ? (
            <>
              <Spinner /> saving &amp; spawning…
            </>
          ) : (
            'save & start node'
          )}
        </button>
        {step < 7 && <p class="node-note">complete step {step} to unlock launch</p>}
      </StepCard>
    </div>
  );
}
