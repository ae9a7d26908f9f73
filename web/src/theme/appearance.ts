// The user's appearance settings: read from the web view's local storage and
// put on the document's root element. The Settings pillar applies the stored
// values when it mounts and again after each change made on its Appearance
// card; the quick-capture window never applies them.

export const APPEARANCE_KEYS = {
  accentHue: 'velmora.appearance.accentHue',
  density: 'velmora.appearance.density',
  reduceMotion: 'velmora.appearance.reduceMotion',
} as const;

export type Density = 'compact' | 'cozy' | 'roomy';

/** Root font size per density; everything the console sizes in rem follows it. */
export const DENSITY_FONT_SIZE: Readonly<Record<Density, string>> = {
  compact: '14px',
  cozy: '15px',
  roomy: '16.5px',
};

export interface Appearance {
  /** Degrees; 0 leaves the palette as it is. */
  hue: number;
  /** One of the three densities, or whatever other text was stored. */
  density: string;
  reduceMotion: boolean;
}

type Storage = Pick<globalThis.Storage, 'getItem'>;

/** The stored appearance; absent or malformed values give the defaults. */
export function readAppearance(storage: Storage = localStorage): Appearance {
  const hue = Number(storage.getItem(APPEARANCE_KEYS.accentHue) ?? 0);
  const density = storage.getItem(APPEARANCE_KEYS.density);
  return {
    hue: Number.isNaN(hue) ? 0 : hue,
    density: density ? density : 'cozy',
    reduceMotion: storage.getItem(APPEARANCE_KEYS.reduceMotion) === '1',
  };
}

const isDensity = (text: string): text is Density => Object.hasOwn(DENSITY_FONT_SIZE, text);

/**
 * Puts an appearance on the root element: the hue rotation (over the whole
 * page, status colours included), the root font size, and the class
 * `reduce-motion`. A density that is none of the three leaves the font size
 * as it is.
 */
export function applyAppearance(appearance: Appearance, root: HTMLElement = document.documentElement): void {
  const { hue, density, reduceMotion } = appearance;
  if (Number.isFinite(hue) && hue !== 0) root.style.filter = `hue-rotate(${hue}deg)`;
  else root.style.removeProperty('filter');
  if (isDensity(density)) root.style.fontSize = DENSITY_FONT_SIZE[density];
  root.classList.toggle('reduce-motion', reduceMotion);
}
