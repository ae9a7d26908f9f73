import { useEffect, useRef, useState, type StateUpdater } from 'preact/hooks';
import { chainInfo, chainTokenBalance, nodeConfigGet, nodeConfigSave, ollamaModels, ollamaPreflight } from '../../../bridge/commands';
import { errorText } from '../../../bridge/errors';
import type { ChainInfo, NodeStartConfig } from '../../../bridge/records';
import { isTestnetChain } from '../../../shared/amounts';
import { useRunGuard } from '../../../shared/guard';
import { useWalletView, walletStore } from '../../../wallet/store';
import {
  buildNodeStartConfig,
  checkGatewayWsUrl,
  currentStep,
  DEFAULT_OLLAMA_URL,
  defaultForm,
  formFromSaved,
  gates,
  readModelNames,
  readOllamaProbe,
  readSavedNodeConfig,
  type KeptPaths,
  type WizardForm,
} from '../wizard';

// The setup wizard's data: the form, the Ollama check and its catalog, the
// opening reads, the operator wallet and the launch. Each flow holds a ticket
// of its own guard, and replies that come after the wizard closed are dropped.

export interface Probe {
  checking: boolean;
  ok: boolean | null;
  version: string | null;
  error: string | null;
}

export interface Catalog {
  loading: boolean;
  names: string[];
}

export interface WalletReply {
  hasKey?: unknown;
  address?: unknown;
}

/**
 * The wallet as the page's store last read it. Only a read that succeeded and
 * found no key offers to create or import one: a key that merely could not be
 * read must not be replaced by accident.
 */
export type WalletRead =
  | { phase: 'reading' }
  | { phase: 'failed'; error: string }
  | { phase: 'read'; reply: WalletReply; balanceWei: string | null };

type SetForm = (update: StateUpdater<WizardForm>) => void;

/** The Ollama check and the model catalog it unlocks; only the newest probe and catalog load may land. */
export function useOllama(setForm: SetForm) {
  const [probe, setProbe] = useState<Probe>({ checking: true, ok: null, version: null, error: null });
  const [catalog, setCatalog] = useState<Catalog>({ loading: false, names: [] });
  const lastProbed = useRef<string | null>(null);
  const probes = useRunGuard();
  const catalogs = useRunGuard();

  const loadCatalog = async (url: string) => {
    const current = catalogs.ticket();
    setCatalog((c) => ({ loading: true, names: c.names }));
    try {
      const names = readModelNames(await ollamaModels(url));
      if (!current()) return;
      setCatalog({ loading: false, names });
      setForm((f) => ({ ...f, models: f.models.filter((m) => names.includes(m)) }));
    } catch {
      if (!current()) return;
      setCatalog({ loading: false, names: [] });
    }
  };

  const checkOllama = async (url: string) => {
    const current = probes.ticket();
    lastProbed.current = url;
    setProbe({ checking: true, ok: null, version: null, error: null });
    try {
      const { reachable, version } = readOllamaProbe(await ollamaPreflight(url));
      if (!current()) return;
      setProbe({ checking: false, ok: reachable, version, error: reachable ? null : 'Ollama did not answer' });
      if (reachable) {
        void loadCatalog(url);
      } else {
        catalogs.drop();
        setCatalog({ loading: false, names: [] });
      }
    } catch (e) {
      if (!current()) return;
      setProbe({ checking: false, ok: false, version: null, error: errorText.node(e) });
      catalogs.drop();
      setCatalog({ loading: false, names: [] });
    }
  };

  return { probe, catalog, lastProbed, loadCatalog, checkOllama };
}

/** Opening: the saved settings, then the chain, then the Ollama check. */
export function useWizardOpening(setForm: SetForm, checkOllama: (url: string) => Promise<void>) {
  const [chainId, setChainId] = useState<number | null>(null);
  const kept = useRef<KeptPaths>({});
  const owner = useRunGuard();

  useEffect(() => {
    (async () => {
      let saved = null;
      try {
        saved = readSavedNodeConfig(await nodeConfigGet());
      } catch {
        saved = null;
      }
      if (!owner.alive) return;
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
      if (!owner.alive) return;
      if (chain) {
        const id = typeof chain.chainId === 'number' ? chain.chainId : null;
        setChainId(id);
        if (!isTestnetChain(id) && typeof saved?.autoFaucet !== 'boolean') setForm((f) => ({ ...f, autoFaucet: false }));
      }
      void checkOllama(saved?.ollamaUrl ?? DEFAULT_OLLAMA_URL);
    })();
  }, []);

  return { chainId, kept };
}

/** The wallet is the page's store's; the wizard reads the balance of each address it names. */
export function useOperatorWallet() {
  const view = useWalletView();
  const balances = useRunGuard();
  const [balance, setBalance] = useState<{ address: string; wei: string | null } | null>(null);
  const storedAddress = view.status?.hasKey === true ? view.status.address : undefined;
  useEffect(() => {
    const current = balances.ticket();
    if (typeof storedAddress !== 'string' || storedAddress === '') return;
    (async () => {
      let wei: string | null = null;
      try {
        const reply = await chainTokenBalance();
        wei = typeof reply?.wei === 'string' ? reply.wei : null;
      } catch {
        wei = null;
      }
      if (!current()) return;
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
  return { wallet, retryWallet };
}

/** The whole wizard's state, what it derives, and its actions. */
export function useNodeSetup(onLaunch: (config: NodeStartConfig) => void) {
  const [form, setForm] = useState<WizardForm>(defaultForm);
  const [launchError, setLaunchError] = useState<string | null>(null);
  // The launch holds the guard from the click on: a second click saves and launches nothing.
  const launching = useRunGuard();
  const saving = launching.busy;

  const update = (change: Partial<WizardForm>) => setForm((f) => ({ ...f, ...change }));
  const { probe, catalog, lastProbed, loadCatalog, checkOllama } = useOllama(setForm);
  const { chainId, kept } = useWizardOpening(setForm, checkOllama);
  const { wallet, retryWallet } = useOperatorWallet();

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
    if (step !== 7 || !launching.enter()) return;
    setLaunchError(null);
    const config = buildNodeStartConfig(form, kept.current);
    try {
      await nodeConfigSave(structuredClone(config));
    } catch (e) {
      if (!launching.alive) return;
      setLaunchError(errorText.node(e));
      launching.leave();
      return;
    }
    // Still held: the wizard gives way to the launched node.
    if (launching.alive) onLaunch(config);
  };

  const toggleModel = (name: string) =>
    setForm((f) => ({
      ...f,
      models: f.models.includes(name) ? f.models.filter((m) => m !== name) : [...f.models, name],
    }));

  return {
    form,
    setForm,
    update,
    probe,
    catalog,
    lastProbed,
    loadCatalog,
    checkOllama,
    chainId,
    wallet,
    retryWallet,
    address,
    balanceWei,
    met,
    step,
    wsMessage,
    typedOllama,
    banner,
    priceEntries,
    launchError,
    saving,
    launch,
    toggleModel,
  };
}

export type NodeSetup = ReturnType<typeof useNodeSetup>;
