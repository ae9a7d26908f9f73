import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  gatewayGetModels,
  gatewayGetSessionStatus,
  streamChat,
  walletGenerateKey,
  walletImportKey,
  walletSignIn,
  walletStatus,
} from '../bridge/commands';
import { errorText, readCommandError, recoveryFor, type Recovery } from '../bridge/errors';
import type { ModelEntry, Quota, SessionStatusResponse, WalletStatus } from '../bridge/records';
import type { Message } from '../db';
import { FundingDialog, WithdrawCard } from '../funding';
import { estimateCostWei } from '../shared/amounts';
import { BrandMark } from '../shared/BrandMark';
import { Icon } from '../shared/icons';
import { shortenWalletLabel } from '../shared/text';
import { Composer } from './Composer';
import { ConversationSidebar, DEFAULT_TITLE } from './ConversationSidebar';
import { ConversationStore } from './conversationStore';
import { MessageList } from './MessageList';
import { ModelPicker } from './ModelPicker';
import { NoticeBanner } from './NoticeBanner';
import {
  chooseModel,
  creditRows,
  DEFAULT_MODEL,
  gateFor,
  isPrivateKeyText,
  KEY_TEXT_REFUSED,
  quotaLine,
  sortModels,
  STICK_WITHIN_PX,
  SUGGESTIONS,
  titleFromText,
  type GateState,
} from './pillarRules';
import { useCreditPreflight, type PreflightReader } from './preflight';
import { SearchDialog } from './SearchDialog';
import { useObservable } from './snapshot';
import { SyncPill } from './SyncPill';
import './pillar.css';

type GateAction = 'create' | 'import' | 'signin';

interface ErrorBanner {
  message: string;
  quota?: Quota | null;
  recovery?: Recovery | null;
}

interface StreamRecord {
  conversationId: string;
  assistantId: string;
  model: string;
  text: string;
  finalized: boolean;
  streamError: string | null;
}

interface CreditSummary {
  reply: SessionStatusResponse | null;
  loading: boolean;
  error: string | null;
}

type Turn = Pick<Message, 'role' | 'content'>;

const bannerOf = (error: unknown, recovery: Recovery | null = null): ErrorBanner => {
  const { message, quota } = readCommandError(error);
  return { message, quota, recovery };
};

const toTurns = (messages: readonly Message[]): Turn[] => messages.map(({ role, content }) => ({ role, content }));

const newId = () => crypto.randomUUID();

export interface ChatPillarProps {
  /** The conversation store; by default one of its own, started at mount. */
  store?: ConversationStore;
  /** The preflight's cached reading (tests). */
  reader?: PreflightReader;
}

/**
 * The chat pillar: a wallet gate until a key and a gateway session exist, then
 * the conversations, one conversation with its composer, and the credit panel.
 * Mounted once at start and never torn down, so a stream runs on unseen.
 */
export function ChatPillar({ store: givenStore, reader }: ChatPillarProps) {
  const [store] = useState(() => givenStore ?? new ConversationStore());
  useEffect(() => {
    if (givenStore) return;
    store.start();
    return () => store.end();
  }, [store, givenStore]);
  const history = useObservable(store);

  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  // Gate.
  const [gate, setGate] = useState<GateState>('checking');
  const gateRef = useRef(gate);
  gateRef.current = gate;
  const [wallet, setWallet] = useState<WalletStatus | null>(null);
  const [action, setAction] = useState<GateAction | null>(null);
  const [gateError, setGateError] = useState<string | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const [keyText, setKeyText] = useState('');
  const keyField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (importOpen) keyField.current?.focus();
  }, [importOpen]);

  const applyStatus = useCallback((status: WalletStatus) => {
    if (!alive.current) return;
    setWallet(status);
    setGate(gateFor(status));
  }, []);

  const checkStatus = useCallback(() => {
    walletStatus().then(applyStatus, (e) => alive.current && setGateError(errorText.chat(e)));
  }, [applyStatus]);
  useEffect(checkStatus, [checkStatus]);

  /** Sign-in, then a fresh status; the status is not read when the sign-in fails. */
  const signIn = async () => {
    await walletSignIn();
    applyStatus(await walletStatus());
  };

  /**
   * After a key was stored: sign in, and read the status whatever the sign-in
   * did, so a stored key shows as "locked" rather than offering to replace it.
   * The sign-in's failure stays shown.
   */
  const signInAfterKey = async () => {
    setAction('signin');
    let failure: unknown = null;
    try {
      await walletSignIn();
    } catch (e) {
      failure = e;
    }
    try {
      applyStatus(await walletStatus());
    } catch (e) {
      failure ??= e;
    }
    if (failure !== null) throw failure;
  };

  const runGate = async (kind: GateAction, work: () => Promise<void>) => {
    setAction(kind);
    setGateError(null);
    try {
      await work();
    } catch (e) {
      if (alive.current) setGateError(errorText.chat(e));
    } finally {
      if (alive.current) setAction(null);
    }
  };

  const createKey = () =>
    runGate('create', async () => {
      await walletGenerateKey();
      await signInAfterKey();
    });

  const importKey = () => {
    const hex = keyText.trim();
    if (!isPrivateKeyText(hex)) {
      setGateError(KEY_TEXT_REFUSED);
      return;
    }
    void runGate('import', async () => {
      await walletImportKey(hex);
      // The key is stored now: its text is not kept in the field any longer.
      setKeyText('');
      await signInAfterKey();
    });
  };

  const ready = gate === 'ready';

  // Models.
  const [models, setModels] = useState<ModelEntry[]>([]);
  const [selected, setSelected] = useState(DEFAULT_MODEL);
  const prices = useRef(new Map<string, string>());
  useEffect(() => {
    if (!ready) return;
    let current = true;
    gatewayGetModels().then(
      (reply) => {
        if (!current) return;
        const list = sortModels(reply);
        prices.current = new Map(list.map((m) => [m.id, m.medianPricePerTokenWei]));
        setModels(list);
        setSelected((choice) => chooseModel(choice, list));
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [ready]);

  const active = history.active;
  useEffect(() => {
    if (active?.model) setSelected(active.model);
  }, [active]);

  // Streaming.
  const streamRef = useRef<StreamRecord | null>(null);
  const [streaming, setStreaming] = useState(false);
  const [banner, setBanner] = useState<ErrorBanner | null>(null);
  const [rowErrors, setRowErrors] = useState<Record<string, string>>({});
  const [inputLength, setInputLength] = useState(0);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  const preflight = useCreditPreflight({
    pricePerTokenWei: prices.current.get(selected) ?? null,
    inputLength,
    enabled: ready,
    reader,
  });

  const showFailure = (e: unknown) => alive.current && setBanner(bannerOf(e));

  const finalize = async (record: StreamRecord) => {
    if (record.finalized) return;
    record.finalized = true;
    if (streamRef.current === record) {
      streamRef.current = null;
      setStreaming(false);
    }
    try {
      await store.setContent(record.assistantId, record.text);
      const price = prices.current.get(record.model);
      // A price that is not a decimal integer gives no estimate rather than ending the stream's bookkeeping.
      if (price !== undefined && /^\d+$/.test(price) && record.text !== '') {
        await store.setCost(record.assistantId, estimateCostWei(record.text, price));
      }
      await store.touch(record.conversationId);
    } catch {
      // The answer is already shown; what could not be stored is left as it is.
    }
  };

  const streamAnswer = async (turns: Turn[], model: string, conversationId: string) => {
    const record: StreamRecord = { conversationId, assistantId: newId(), model, text: '', finalized: false, streamError: null };
    streamRef.current = record;
    setStreaming(true);
    try {
      await store.addMessage(conversationId, { id: record.assistantId, role: 'assistant', content: '', model, createdAt: Date.now() });
    } catch (e) {
      showFailure(e);
      if (streamRef.current === record) {
        streamRef.current = null;
        setStreaming(false);
      }
      return;
    }
    if (record.finalized) return;
    let rejected = false;
    try {
      await streamChat(JSON.stringify({ model, messages: turns, stream: true }), (event) => {
        if (record.finalized) return;
        if (event.event === 'delta') {
          record.text += event.content;
          store.appendContent(conversationId, record.assistantId, event.content).catch(() => {});
        } else if (event.event === 'error') {
          record.streamError = event.message;
        }
      });
    } catch (e) {
      rejected = true;
      if (!record.finalized && alive.current) setBanner(bannerOf(e, recoveryFor(e)));
    }
    if (record.finalized) return;
    const rowError = record.streamError ?? (!rejected && record.text === '' ? 'empty response from network' : null);
    if (rowError !== null && alive.current) setRowErrors((errors) => ({ ...errors, [record.assistantId]: rowError }));
    await finalize(record);
  };

  const send = async (text: string) => {
    if (streamRef.current || gateRef.current !== 'ready') return;
    setBanner(null);
    setRowErrors({});
    if ((await preflight.preflight()) === 'block') return;
    // Another send may have started while the preflight was out.
    if (streamRef.current) return;
    try {
      let conversation = store.get().active;
      let earlier: Message[] = [];
      if (!conversation) conversation = await store.create(selectedRef.current);
      else earlier = store.get().messages;
      if (earlier.length === 0 && conversation.title === DEFAULT_TITLE) {
        await store.rename(conversation.id, titleFromText(text));
      }
      const question: Message = { id: newId(), role: 'user', content: text, createdAt: Date.now() };
      await store.addMessage(conversation.id, question);
      if (streamRef.current) return;
      void streamAnswer(toTurns([...earlier, question]), conversation.model ?? selectedRef.current, conversation.id);
    } catch (e) {
      showFailure(e);
    }
  };

  const stop = () => {
    const record = streamRef.current;
    if (record) void finalize(record);
  };

  const regenerate = async (messageId: string) => {
    const conversation = store.get().active;
    if (streamRef.current || !conversation) return;
    const messages = store.get().messages;
    const at = messages.findIndex((m) => m.id === messageId);
    if (at < 0 || messages[at].role !== 'assistant') return;
    const before = messages.slice(0, at);
    if (!before.some((m) => m.role === 'user')) return;
    setBanner(null);
    try {
      for (const m of messages.slice(at)) await store.deleteMessage(m.id);
    } catch (e) {
      showFailure(e);
      return;
    }
    if (streamRef.current) return;
    void streamAnswer(toTurns(before), conversation.model ?? selectedRef.current, conversation.id);
  };

  const deleteMessage = (messageId: string) => {
    if (streamRef.current) return;
    store.deleteMessage(messageId).catch(showFailure);
  };

  const pickModel = (model: string) => {
    if (streamRef.current) return;
    setSelected(model);
    const conversation = store.get().active;
    if (conversation && conversation.model !== model) store.setModel(conversation.id, model).catch(showFailure);
  };

  // Credit panel and summary.
  const [tab, setTab] = useState<'credit' | 'withdraw'>('credit');
  const [panelOpen, setPanelOpen] = useState(false);
  const [fundingOpen, setFundingOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [summary, setSummary] = useState<CreditSummary>({ reply: null, loading: false, error: null });
  const summaryTicket = useRef(0);

  const loadSummary = useCallback(() => {
    const ticket = ++summaryTicket.current;
    setSummary((s) => ({ ...s, loading: true, error: null }));
    gatewayGetSessionStatus().then(
      (reply) => {
        if (alive.current && ticket === summaryTicket.current) setSummary({ reply, loading: false, error: null });
      },
      (e) => {
        if (alive.current && ticket === summaryTicket.current) setSummary({ reply: null, loading: false, error: errorText.chat(e) });
      },
    );
  }, []);
  useEffect(() => {
    if (ready && tab === 'credit') loadSummary();
  }, [ready, tab, loadSummary]);

  const topUp = () => setFundingOpen(true);

  /** The error banner's own renewal: sign in, read the gate again, re-read the credit. */
  const renewFromBanner = async () => {
    try {
      await walletSignIn();
    } catch (e) {
      if (alive.current) setBanner(bannerOf(e, 'renew'));
      return;
    }
    try {
      applyStatus(await walletStatus());
    } catch (e) {
      if (alive.current) setGateError(errorText.chat(e));
    }
    void preflight.refresh();
    if (alive.current) setBanner(null);
  };

  // Following the newest message.
  const area = useRef<HTMLDivElement>(null);
  const [stick, setStick] = useState(true);
  useEffect(() => setStick(true), [history.activeId]);
  useLayoutEffect(() => {
    const el = area.current;
    if (stick && el) el.scrollTop = el.scrollHeight;
  }, [stick, history.messages, streaming]);
  const onScroll = () => {
    const el = area.current;
    if (el) setStick(el.scrollHeight - el.scrollTop - el.clientHeight < STICK_WITHIN_PX);
  };

  // Ctrl/Cmd+K opens and closes the search, only while this pillar is shown.
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!ready) return;
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'k') return;
      if (!root.current || root.current.closest('[inert]')) return;
      event.preventDefault();
      setSearchOpen((open) => !open);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [ready]);

  // Below 1280 px the credit panel lies over the chat without holding the page;
  // Escape puts it away. A focus it held goes back to the button that opened it.
  const creditButton = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!panelOpen) return;
    const onKey = (event: KeyboardEvent) => {
      const button = creditButton.current;
      if (event.key !== 'Escape' || event.defaultPrevented || !button || getComputedStyle(button).display === 'none') return;
      // Not while the pillar is hidden, nor for a dialog's own Escape.
      if (!root.current || root.current.closest('[inert]') || (event.target as Element | null)?.closest?.('dialog')) return;
      event.preventDefault();
      const focused = document.activeElement;
      setPanelOpen(false);
      if (!focused || focused === document.body || panel.current?.contains(focused)) button.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [panelOpen]);

  const busy = action !== null;
  const address = wallet?.address;

  if (!ready) {
    return (
      <div class="chat-pillar chat-gate" ref={root}>
        <div class="chat-gate-card">
          <BrandMark size={44} />
          {gate === 'checking' && (
            <>
              <p class="chat-gate-line text-dim">
                <Icon name="spinner" size={14} class="vc-spin" /> checking wallet…
              </p>
              {gateError && (
                <button
                  type="button"
                  class="chat-gate-button font-data"
                  onClick={() => {
                    setGateError(null);
                    checkStatus();
                  }}
                >
                  retry
                </button>
              )}
            </>
          )}
          {gate === 'noKey' && (
            <>
              <h2 class="chat-gate-heading font-data">create or import a wallet</h2>
              <p class="chat-gate-text text-dim">Velmora chat requires a local wallet key and a signed-in gateway session.</p>
              <div class="chat-gate-buttons">
                <button type="button" class="chat-gate-button chat-gate-primary font-data" disabled={busy} onClick={() => void createKey()}>
                  create new wallet
                </button>
                <button
                  type="button"
                  class="chat-gate-button font-data"
                  disabled={busy}
                  onClick={() => {
                    setImportOpen((open) => !open);
                    setGateError(null);
                  }}
                >
                  import existing key
                </button>
              </div>
              {importOpen && (
                <form
                  class="chat-gate-import"
                  onSubmit={(e) => {
                    e.preventDefault();
                    if (keyText.trim() !== '' && !busy) importKey();
                  }}
                >
                  <label class="chat-gate-label font-data text-dim">
                    private key (hex)
                    <input
                      type="password"
                      class="chat-gate-input font-data"
                      placeholder="0x…"
                      autocomplete="off"
                      spellcheck={false}
                      value={keyText}
                      disabled={busy}
                      ref={keyField}
                      onInput={(e) => setKeyText(e.currentTarget.value)}
                    />
                  </label>
                  <div class="chat-gate-buttons">
                    <button type="submit" class="chat-gate-button chat-gate-primary font-data" disabled={busy || keyText.trim() === ''}>
                      import & sign in
                    </button>
                    <button
                      type="button"
                      class="chat-gate-button font-data"
                      disabled={busy}
                      onClick={() => {
                        setKeyText('');
                        setImportOpen(false);
                      }}
                    >
                      cancel
                    </button>
                  </div>
                </form>
              )}
            </>
          )}
          {gate === 'locked' && (
            <>
              <h2 class="chat-gate-heading font-data">gateway session expired</h2>
              <p class="chat-gate-text text-dim">wallet {shortenWalletLabel(address)} detected — sign in to the gateway to continue.</p>
              <button
                type="button"
                class="chat-gate-button chat-gate-primary font-data"
                disabled={busy}
                onClick={() => void runGate('signin', signIn)}
              >
                sign in to gateway
              </button>
            </>
          )}
          {gate !== 'checking' && action && (
            <p class="chat-gate-line text-dim">
              <Icon name="spinner" size={14} class="vc-spin" />{' '}
              {action === 'create' ? 'generating key…' : action === 'import' ? 'importing key…' : 'signing in to gateway…'}
            </p>
          )}
          {gateError && (
            <p class="chat-gate-error text-ember" role="alert">
              {gateError}
            </p>
          )}
        </div>
      </div>
    );
  }

  const banners = () => {
    if (banner?.recovery) {
      return (
        <NoticeBanner
          level="block"
          message={banner.message}
          actions={[banner.recovery]}
          busy={preflight.busy}
          onRenew={() => void renewFromBanner()}
          onTopUp={topUp}
          onDismiss={() => setBanner(null)}
        />
      );
    }
    if (banner) {
      const quota = quotaLine(banner.quota);
      return (
        <div class="chat-error-strip" role="alert">
          <span aria-hidden="true">⚠</span>
          <div class="chat-error-text">
            <p>{banner.message}</p>
            {quota && <p class="chat-error-quota font-data">{quota}</p>}
          </div>
          <button type="button" class="notice-close" aria-label="Dismiss error" onClick={() => setBanner(null)}>
            <Icon name="close" size={14} />
          </button>
        </div>
      );
    }
    if (preflight.level !== 'ok') {
      return (
        <NoticeBanner
          level={preflight.level}
          message={preflight.message}
          actions={preflight.actions}
          busy={preflight.busy}
          onRenew={() => void preflight.renew()}
          onTopUp={topUp}
        />
      );
    }
    return null;
  };

  const empty = history.messages.length === 0;

  return (
    <div class="chat-pillar chat-ready" ref={root}>
      <ConversationSidebar
        conversations={history.conversations}
        activeId={history.activeId}
        onNew={() => void store.create(selectedRef.current).catch(showFailure)}
        onSelect={(id) => store.select(id)}
        onRename={(id, title) => void store.rename(id, title).catch(showFailure)}
        onDelete={(id) => void store.remove(id).catch(showFailure)}
        onSearch={() => setSearchOpen(true)}
        footer={<SyncPill />}
        loading={history.loading}
      />
      <div class="chat-column">
        <header class="chat-header">
          <ModelPicker models={models} selected={selected} onChange={pickModel} disabled={streaming} />
          <span class="chat-header-space" />
          <button ref={creditButton} type="button" class="chat-credit-button font-data below-xl" onClick={() => setPanelOpen(true)}>
            credit
          </button>
          <span class="chat-wallet font-data text-dim" title={address || undefined}>
            {address ? shortenWalletLabel(address) : 'wallet'}
          </span>
        </header>
        {banners()}
        <div class="chat-area" ref={area} onScroll={onScroll}>
          {empty ? (
            <div class="chat-empty">
              <Icon name="bolt" size={28} class="text-iris" />
              <h2 class="chat-empty-heading">Chat, served by the decentralized network</h2>
              <p class="chat-empty-text text-dim">
                Every token is generated by an independent GPU node on Velmora and settled on-chain against your credit balance.
              </p>
              <div class="chat-suggestions" hidden={history.loading}>
                {SUGGESTIONS.map((text) => (
                  <button key={text} type="button" class="chat-suggestion" onClick={() => void send(text)}>
                    {text}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            <MessageList
              messages={history.messages}
              streaming={streaming}
              streamingId={streamRef.current?.assistantId ?? null}
              onRegenerate={(id) => void regenerate(id)}
              onDelete={deleteMessage}
              rowErrors={rowErrors}
            />
          )}
        </div>
        {!stick && (
          <button
            type="button"
            class="chat-jump font-data"
            onClick={() => {
              setStick(true);
              const el = area.current;
              if (el) el.scrollTop = el.scrollHeight;
            }}
          >
            jump to latest ↓
          </button>
        )}
        <Composer
          onSend={(text) => void send(text)}
          onStop={stop}
          streaming={streaming}
          disabled={history.loading || preflight.blocked}
          onInputLength={setInputLength}
        />
      </div>
      <aside ref={panel} class={`chat-credit-panel${panelOpen ? ' open' : ''}`} aria-label="credit panel">
        <div class="chat-credit-tabs">
          {(['credit', 'withdraw'] as const).map((id) => (
            <button
              key={id}
              type="button"
              class={`chat-credit-tab font-data${tab === id ? ' selected' : ''}`}
              aria-pressed={tab === id}
              onClick={() => setTab(id)}
            >
              {id}
            </button>
          ))}
          <span class="chat-header-space" />
          <button type="button" class="notice-close below-xl" aria-label="Close credit panel" onClick={() => setPanelOpen(false)}>
            <Icon name="close" size={14} />
          </button>
        </div>
        {tab === 'credit' ? (
          <div class="chat-credit-body">
            <button type="button" class="chat-fund-button font-data" onClick={topUp}>
              Fund credit & spending cap
            </button>
            <section class="chat-credit-card" aria-label="credit summary">
              <h3 class="chat-credit-heading font-data text-dim">credit summary</h3>
              {summary.loading ? (
                <p class="text-dim">
                  <Icon name="spinner" size={14} class="vc-spin" /> loading…
                </p>
              ) : summary.reply ? (
                <dl class="chat-credit-rows">
                  {creditRows(summary.reply).map(([label, value]) => (
                    <div key={label} class="chat-credit-row">
                      <dt class="font-data text-dim">{label}</dt>
                      <dd class="font-data">{value}</dd>
                    </div>
                  ))}
                </dl>
              ) : (
                <p class={summary.error ? 'text-ember' : 'text-dim'}>{summary.error ?? 'no credit data'}</p>
              )}
            </section>
          </div>
        ) : (
          <div class="chat-credit-body">
            <WithdrawCard />
          </div>
        )}
      </aside>
      <SearchDialog
        open={searchOpen}
        onClose={() => setSearchOpen(false)}
        onChoose={(id) => {
          setSearchOpen(false);
          store.select(id);
        }}
      />
      <FundingDialog open={fundingOpen} onClose={() => setFundingOpen(false)} onFunded={loadSummary} />
    </div>
  );
}
