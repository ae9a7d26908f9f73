import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { gatewayGetModels, walletSignIn } from '../../bridge/commands';
import type { ModelEntry } from '../../bridge/records';
import { useRunGuard } from '../../shared/guard';
import { Icon } from '../../shared/icons';
import { shortenWalletLabel } from '../../shared/text';
import { Composer } from './Composer';
import { ConversationSidebar } from './ConversationSidebar';
import { CreditPanel } from './CreditPanel';
import { ConversationStore, messagesRead } from '../../history/conversationStore';
import { MessageList } from './MessageList';
import { ModelPicker } from './ModelPicker';
import { NoticeBanner } from './NoticeBanner';
import {
  chooseModel,
  DEFAULT_MODEL,
  quotaLine,
  sortModels,
  STICK_WITHIN_PX,
  SUGGESTIONS,
} from './pillarRules';
import { useCreditPreflight, type PreflightReader } from './preflight';
import { SearchDialog } from './SearchDialog';
import { useObservable } from '../../shared/snapshot';
import { SyncPill } from './SyncPill';
import { useWalletGate, WalletGate } from './WalletGate';
import { shownMessages, useChatStream } from './useChatStream';
import './pillar.css';

/** Dialogs that hold the user's attention: shown modal, or a question waiting for its answer. */
const OPEN_DIALOG = 'dialog[open], [aria-modal="true"], [role="alertdialog"]';

/** Whether such a dialog is open, outside a hidden pillar (whose dialogs wait unseen). */
function dialogOpen(doc: Document): boolean {
  return [...doc.querySelectorAll(OPEN_DIALOG)].some((el) => !el.closest('[inert]'));
}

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

  const walletGate = useWalletGate();
  const { ready, address } = walletGate;

  // Models: the list read each time the gate opens; a reply that comes after
  // the gate closed again (or the pillar went) is dropped.
  const [models, setModels] = useState<ModelEntry[]>([]);
  const [selected, setSelected] = useState(DEFAULT_MODEL);
  const prices = useRef(new Map<string, string>());
  const modelRead = useRunGuard();
  useEffect(() => {
    if (!ready) return;
    const current = modelRead.ticket();
    gatewayGetModels().then(
      (reply) => {
        if (!current()) return;
        const list = sortModels(reply);
        prices.current = new Map(list.map((m) => [m.id, m.medianPricePerTokenWei]));
        setModels(list);
        setSelected((choice) => chooseModel(choice, list));
      },
      () => {},
    );
    return () => modelRead.drop();
  }, [ready, modelRead]);

  const active = history.active;
  useEffect(() => {
    if (active?.model) setSelected(active.model);
  }, [active]);

  // Streaming.
  const [inputLength, setInputLength] = useState(0);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  const preflight = useCreditPreflight({
    pricePerTokenWei: prices.current.get(selected) ?? null,
    inputLength,
    enabled: ready,
    reader,
  });

  const { stream, state: streamState } = useChatStream({
    store,
    preflight: preflight.preflight,
    model: () => selectedRef.current,
    price: (model) => prices.current.get(model),
    ready: () => ready,
  });
  const { banner, rowErrors, streamingId } = streamState;
  const streaming = streamingId !== null;
  const sending = streamState.busy;
  const showFailure = (e: unknown) => stream.showFailure(e);

  const deleteMessage = (messageId: string) => {
    if (stream.state.get().busy) return;
    store.deleteMessage(messageId).catch(showFailure);
  };

  /** "New chat", one conversation per activation: a second click before the first is stored makes none. */
  const newChat = useRunGuard();
  const startNewChat = () => newChat.run(() => store.create(selectedRef.current).catch(showFailure));

  const pickModel = (model: string) => {
    if (stream.state.get().busy) return;
    setSelected(model);
    const conversation = store.get().active;
    if (conversation && conversation.model !== model) store.setModel(conversation.id, model).catch(showFailure);
  };

  // Credit panel, funding and search.
  const [panelOpen, setPanelOpen] = useState(false);
  const closePanel = useCallback(() => setPanelOpen(false), []);
  const [fundingOpen, setFundingOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);

  const topUp = () => setFundingOpen(true);

  /** The error banner's own renewal, one at a time: sign in, read the gate again, re-read the credit. */
  const renewal = useRunGuard();
  const renewFromBanner = () =>
    renewal.run(async () => {
      try {
        await walletSignIn();
      } catch (e) {
        stream.showFailure(e, 'renew');
        return;
      }
      await walletGate.readAgain();
      void preflight.refresh();
      if (renewal.alive) stream.dismissBanner();
    });
  /** The banners' Renew session, one at a time and never while a send runs. */
  const renewPreflight = () => renewal.run(() => preflight.renew());
  const bannerBusy = preflight.busy || renewal.busy;

  // Following the newest message: after the browser has laid out a change of
  // the list's size (a row grown by a frame's deltas, a conversation read) or
  // of the area's, never by reading the layout on each change.
  const area = useRef<HTMLDivElement>(null);
  const [stick, setStick] = useState(true);
  const sticking = useRef(stick);
  sticking.current = stick;
  useLayoutEffect(() => {
    sticking.current = true;
    setStick(true);
  }, [history.activeId]);
  // Where the view last stood: a scroll event that finds it higher is the user's move up.
  const lastTop = useRef(0);
  const follower = useRef<{ observer: ResizeObserver; list: Element | null } | null>(null);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (!sticking.current) return;
      el.scrollTop = el.scrollHeight;
      // The scroll event of a clamp (the empty state giving way to a shorter
      // list) comes a frame later, when the answer may have grown: measured
      // from here it is no move up.
      lastTop.current = el.scrollTop;
    });
    observer.observe(el);
    follower.current = { observer, list: null };
    return () => {
      observer.disconnect();
      follower.current = null;
    };
  }, [ready]);
  useLayoutEffect(() => {
    // What the area shows (the list, the empty state) is replaced as a whole now and then.
    const f = follower.current;
    const list = area.current?.firstElementChild ?? null;
    if (!f || f.list === list) return;
    if (f.list) f.observer.unobserve(f.list);
    if (list) f.observer.observe(list);
    f.list = list;
  });
  const onScroll = () => {
    const el = area.current;
    if (!el) return;
    const near = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_WITHIN_PX;
    // Only a move up lets go of the bottom: the answer may have grown again
    // between the view's own move down and this event.
    const up = el.scrollTop < lastTop.current;
    lastTop.current = el.scrollTop;
    if (near || up) {
      sticking.current = near;
      setStick(near);
    }
  };

  // Ctrl/Cmd+K opens and closes the search, only while this pillar is shown
  // and never over another dialog (the funding dialog, a question waiting
  // for its answer), which would lose its place under the search.
  const root = useRef<HTMLDivElement>(null);
  const searchShown = useRef(searchOpen);
  searchShown.current = searchOpen;
  useEffect(() => {
    if (!ready) return;
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'k') return;
      if (!root.current || root.current.closest('[inert]')) return;
      if (!searchShown.current && dialogOpen(document)) return;
      event.preventDefault();
      setSearchOpen((open) => !open);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [ready]);

  const creditButton = useRef<HTMLButtonElement>(null);

  if (!ready) return <WalletGate gate={walletGate} />;

  const banners = () => {
    if (banner?.recovery) {
      return (
        <NoticeBanner
          level="block"
          message={banner.message}
          actions={[banner.recovery]}
          busy={bannerBusy}
          disabled={sending}
          onRenew={() => void renewFromBanner()}
          onTopUp={topUp}
          onDismiss={() => stream.dismissBanner()}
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
          <button type="button" class="notice-close" aria-label="Dismiss error" onClick={() => stream.dismissBanner()}>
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
          busy={bannerBusy}
          disabled={sending}
          onRenew={() => void renewPreflight()}
          onTopUp={topUp}
        />
      );
    }
    return null;
  };

  // The active conversation's own messages, or none yet: nothing may be sent
  // (nor a suggestion offered) until they are read.
  const read = messagesRead(history);
  const messages = shownMessages(history.messages, null, streamState.received);
  const empty = read && messages.length === 0;

  return (
    <div class="chat-pillar chat-ready" ref={root}>
      <ConversationSidebar
        conversations={history.conversations}
        activeId={history.activeId}
        onNew={() => void startNewChat()}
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
          {history.messagesFailed ? (
            <div class="chat-empty" role="alert">
              <p class="chat-empty-text text-ember">messages could not be loaded</p>
              <button type="button" class="chat-gate-button font-data" onClick={() => store.retryMessages()}>
                retry
              </button>
            </div>
          ) : !read ? null : empty ? (
            <div class="chat-empty">
              <Icon name="bolt" size={28} class="text-iris" />
              <h2 class="chat-empty-heading">Chat, served by the decentralized network</h2>
              <p class="chat-empty-text text-dim">
                Every token is generated by an independent GPU node on Velmora and settled on-chain against your credit balance.
              </p>
              <div class="chat-suggestions" hidden={history.loading}>
                {SUGGESTIONS.map((text) => (
                  <button key={text} type="button" class="chat-suggestion" disabled={sending} onClick={() => void stream.send(text)}>
                    {text}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            <MessageList
              messages={messages}
              streaming={streaming}
              streamingId={streamingId}
              onRegenerate={(id) => void stream.regenerate(id)}
              onDelete={deleteMessage}
              rowErrors={rowErrors}
              live={stream.live}
            />
          )}
        </div>
        {!stick && (
          <button
            type="button"
            class="chat-jump font-data"
            onClick={() => {
              sticking.current = true;
              setStick(true);
              const el = area.current;
              if (el) el.scrollTop = el.scrollHeight;
            }}
          >
            jump to latest ↓
          </button>
        )}
        <Composer
          onSend={(text) => void stream.send(text)}
          onStop={() => stream.stop()}
          streaming={streaming}
          disabled={history.loading || !read || preflight.blocked || (sending && !streaming)}
          onInputLength={setInputLength}
        />
      </div>
      <CreditPanel
        ready={ready}
        open={panelOpen}
        onClose={closePanel}
        fundingOpen={fundingOpen}
        onFund={topUp}
        onFundingClose={() => setFundingOpen(false)}
        creditButton={creditButton}
        pillar={root}
      />
      <SearchDialog
        open={searchOpen}
        onClose={() => setSearchOpen(false)}
        onChoose={(id) => {
          setSearchOpen(false);
          store.select(id);
        }}
      />
    </div>
  );
}
