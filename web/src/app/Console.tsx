import type { ComponentType } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { appVersion, smokeReady } from '../bridge/commands';
import { ChatPillar } from '../features/chat/ChatPillar';
import { NetworkPillar } from '../features/network/NetworkPillar';
import { NodePillar } from '../features/node/NodePillar';
import { SettingsPillar } from '../features/settings/SettingsPillar';
import { VersionPill } from '../features/update/UpdatePrompt';
import { useRunGuard } from '../shared/guard';
import { modalDialogOpen } from '../shared/Modal';
import { walletStore } from '../wallet/store';
import { linkPageWallet } from './walletLink';
import { NavColumn, type PillarButtons } from './NavColumn';
import { FIRST_PILLAR, PILLARS, pillarForKey, type Pillar, type PillarId } from './pillars';
import './frame.css';

let smokeSent = false;

/** The root's class once the console has settled after its start. */
export const SETTLED_CLASS = 'console-settled';
const SETTLE_AFTER_MS = 1000;

/** Sends `smoke_ready` once per page load, however often the console mounts. */
export function announceReady(): void {
  if (smokeSent) return;
  smokeSent = true;
  smokeReady().catch(() => {});
}

/** Resets the once-per-page flag (tests). */
export function resetReadyFlag(): void {
  smokeSent = false;
}

function placeholder({ label, description }: Pillar): ComponentType {
  return function PillarPlaceholder() {
    return (
      <div class="pillar-placeholder">
        <h1 class="pillar-heading font-data">{label}</h1>
        <p class="text-dim">{description}</p>
      </div>
    );
  };
}

const byId = (id: PillarId) => PILLARS.find((p) => p.id === id)!;

/** What the frame tells every pillar view: whether it is the one on screen. */
export interface PillarViewProps {
  shown?: boolean;
}

/** What each pillar shows; a pillar whose view is still to come shows its name and purpose. */
export const PILLAR_VIEWS: Readonly<Record<PillarId, ComponentType<PillarViewProps>>> = {
  chat: ChatPillar as ComponentType,
  node: NodePillar,
  network: NetworkPillar,
  settings: SettingsPillar,
};

export interface ConsoleProps {
  views?: Readonly<Record<PillarId, ComponentType<PillarViewProps>>>;
}

/**
 * The main window's page: the navigation column and the four pillar views.
 * Every view is mounted once and stays: switching only hides the others and
 * makes them inert, so their streams, timers and polls run on unseen.
 */
export function Console({ views = PILLAR_VIEWS }: ConsoleProps) {
  const [active, setActive] = useState<PillarId>(FIRST_PILLAR);
  const buttons = useRef<PillarButtons>({});

  useEffect(announceReady, []);
  // What the page's spends and funds belong to follows the stored key.
  useEffect(linkPageWallet, []);

  // See frame.css: the hidden pillars are laid out once the first paint and
  // the pillars' first reads are behind us.
  useEffect(() => {
    const timer = setTimeout(() => document.documentElement.classList.add(SETTLED_CLASS), SETTLE_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);

  // Every switch reads the wallet again, so the pillar coming into view shows
  // the key as it is now, whichever pillar made it.
  const opened = useRef(false);
  useEffect(() => {
    if (!opened.current) {
      opened.current = true;
      return;
    }
    walletStore.refresh().catch(() => {});
  }, [active]);

  // Asked once, for the status card and the version pill alike.
  const [version, setVersion] = useState<string | null>(null);
  const guard = useRunGuard();
  useEffect(() => {
    appVersion().then(
      (reply) => guard.alive && setVersion(typeof reply === 'string' ? reply : null),
      () => {},
    );
  }, []);

  useEffect(() => {
    // Listening on the window, after every view's own handler had its turn.
    const onKey = (event: KeyboardEvent) => {
      // A modal dialog holds the page wherever the focus is (a control that
      // went away can leave it on the body): switching would hide the
      // dialog's pillar under a dialog still holding the page.
      if (modalDialogOpen(document)) return;
      const pillar = pillarForKey(event, document.activeElement);
      if (!pillar) return;
      event.preventDefault();
      setActive(pillar.id);
      buttons.current[pillar.id]?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div class="console">
      <NavColumn active={active} onSelect={setActive} buttons={buttons} appVersion={version} />
      <main class="pillar-stack">
        {PILLARS.map(({ id }) => {
          const View = views[id];
          const shown = id === active;
          return (
            <section
              key={id}
              class={`pillar-view pillar-${id}`}
              data-pillar={id}
              inert={!shown}
              // Where the focus goes when the control that held it leaves the page.
              data-focus-home
              tabIndex={-1}
            >
              <View shown={shown} />
            </section>
          );
        })}
      </main>
      <div class="version-pill-slot">
        <VersionPill appVersion={version} />
      </div>
    </div>
  );
}
