import type { RefObject } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { BrandMark } from '../shared/BrandMark';
import { Icon } from '../shared/icons';
import { UpdateBanner } from '../features/update/UpdatePrompt';
import { ChainBadge } from './ChainBadge';
import { PILLARS, type PillarId } from './pillars';

/** The status card's version: "v" and the program's own, or the first release's when it cannot be read. */
export function versionLabel(version: unknown): string {
  return typeof version === 'string' && version.trim() !== '' ? `v${version}` : 'v0.1.0';
}

export type PillarButtons = Partial<Record<PillarId, HTMLButtonElement | null>>;

interface Marker {
  top: number;
  height: number;
}

/**
 * Where the active marker goes: along the active button, 6 px in from its top
 * and bottom edges. Null when the button is not laid out (nothing to point at).
 */
export function markerFor(button: HTMLElement | null | undefined): Marker | null {
  if (!button || button.offsetHeight <= 0) return null;
  return { top: button.offsetTop + 6, height: button.offsetHeight - 12 };
}

function useMarker(active: PillarId, buttons: RefObject<PillarButtons>, list: RefObject<HTMLElement>) {
  const [marker, setMarker] = useState<Marker | null>(null);
  useLayoutEffect(() => {
    const measure = () => setMarker(markerFor(buttons.current?.[active]));
    measure();
    window.addEventListener('resize', measure);
    // Buttons are sized in rem: a density change or the data font arriving
    // moves them without any resize of the window.
    const observer = new ResizeObserver(measure);
    if (list.current) observer.observe(list.current);
    return () => {
      window.removeEventListener('resize', measure);
      observer.disconnect();
    };
  }, [active]);
  return marker;
}

export interface NavColumnProps {
  active: PillarId;
  onSelect: (id: PillarId) => void;
  /** Filled with each pillar's button, so a number key can move the focus there. */
  buttons: RefObject<PillarButtons>;
  /** The reply of `plugin:app|version`; null until it comes, and for good when it fails. */
  appVersion: string | null;
}

export function NavColumn({ active, onSelect, buttons, appVersion }: NavColumnProps) {
  const version = versionLabel(appVersion);
  const list = useRef<HTMLDivElement>(null);
  const marker = useMarker(active, buttons, list);

  return (
    <nav class="nav-column" aria-label="Velmora pillars">
      <div class="nav-decor nav-decor-line" aria-hidden="true" />
      <div class="nav-decor nav-decor-glow" aria-hidden="true" />

      <div class="nav-brand">
        <div class="nav-brand-disc" data-testid="brand-disc">
          <BrandMark size={30} class="text-iris" />
        </div>
        <div class="nav-brand-name font-data">velmora</div>
        <div class="nav-brand-sub font-data text-dim">desktop console</div>
      </div>

      <section class="nav-card nav-pillars shadow-glow">
        <h2 class="nav-heading font-data">pillars</h2>
        <div class="nav-pillar-list" ref={list}>
          <span
            class="nav-marker shadow-glow-iris"
            data-testid="pillar-marker"
            aria-hidden="true"
            style={marker ? { top: `${marker.top}px`, height: `${marker.height}px`, opacity: 1 } : { height: 0, opacity: 0 }}
          />
          {PILLARS.map((pillar, index) => {
            const current = pillar.id === active;
            return (
              <button
                key={pillar.id}
                type="button"
                class="nav-pillar vc-transition"
                aria-current={current ? 'page' : undefined}
                ref={(element) => {
                  if (buttons.current) buttons.current[pillar.id] = element;
                }}
                onClick={() => onSelect(pillar.id)}
              >
                <Icon name={pillar.glyph} size={18} class="nav-pillar-glyph" />
                <span class="nav-pillar-text">
                  <span class="nav-pillar-label font-data">{pillar.label}</span>
                  <span class="nav-pillar-description">{pillar.description}</span>
                </span>
                <kbd class="nav-keycap font-data" title={`Switch with ${index + 1}`}>
                  {index + 1}
                </kbd>
              </button>
            );
          })}
        </div>
      </section>

      <div class="nav-spacer" />
      <UpdateBanner />

      <section class="nav-card nav-status">
        <h2 class="nav-heading font-data">status</h2>
        <ChainBadge />
        <div class="nav-status-footer font-data">
          <span>desktop</span>
          <span class="nav-status-version" data-testid="version">
            {version}
          </span>
        </div>
      </section>
    </nav>
  );
}
