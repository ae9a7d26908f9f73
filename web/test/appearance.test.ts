import { afterEach, describe, expect, it } from 'vitest';
import { APPEARANCE_KEYS, applyAppearance, readAppearance, type Appearance } from '../src/theme/appearance';

afterEach(() => localStorage.clear());

/** A storage holding exactly `stored` (null: the key is absent). */
const storage = (stored: Partial<Record<keyof typeof APPEARANCE_KEYS, string | null>>) => ({
  getItem: (key: string) => {
    const entry = Object.entries(APPEARANCE_KEYS).find(([, k]) => k === key);
    return (entry && stored[entry[0] as keyof typeof APPEARANCE_KEYS]) ?? null;
  },
});

describe('readAppearance', () => {
  it.each([
    ['a fresh profile', {}, { hue: 0, density: 'cozy', reduceMotion: false }],
    ['stored values', { accentHue: '120', density: 'roomy', reduceMotion: '1' }, { hue: 120, density: 'roomy', reduceMotion: true }],
    ['a hue that is not a number', { accentHue: 'abc' }, { hue: 0, density: 'cozy', reduceMotion: false }],
    ['an empty density', { density: '' }, { hue: 0, density: 'cozy', reduceMotion: false }],
    ['an unknown density, kept as stored', { density: 'Roomy' }, { hue: 0, density: 'Roomy', reduceMotion: false }],
    ['reduce motion "0"', { reduceMotion: '0' }, { hue: 0, density: 'cozy', reduceMotion: false }],
    ['reduce motion "true"', { reduceMotion: 'true' }, { hue: 0, density: 'cozy', reduceMotion: false }],
  ])('reads %s', (_name, stored, expected) => {
    expect(readAppearance(storage(stored))).toEqual(expected);
  });

  it('reads the page’s local storage under the three keys', () => {
    localStorage.setItem('velmora.appearance.accentHue', '340');
    localStorage.setItem('velmora.appearance.density', 'compact');
    localStorage.setItem('velmora.appearance.reduceMotion', '1');
    expect(readAppearance()).toEqual({ hue: 340, density: 'compact', reduceMotion: true });
  });
});

describe('applyAppearance', () => {
  // Each row is applied over a root already carrying a rotation, 16.5 px and the class.
  const worn = () => {
    const root = document.createElement('html');
    applyAppearance({ hue: 200, density: 'roomy', reduceMotion: true }, root);
    return root;
  };
  const shown = (root: HTMLElement) => [root.style.filter, root.style.fontSize, root.classList.contains('reduce-motion')];

  it.each<[string, Appearance, (string | boolean)[]]>([
    ['a hue and compact', { hue: 30, density: 'compact', reduceMotion: false }, ['hue-rotate(30deg)', '14px', false]],
    ['hue 0 and cozy', { hue: 0, density: 'cozy', reduceMotion: false }, ['', '15px', false]],
    ['a hue that is not a number', { hue: Number.NaN, density: 'cozy', reduceMotion: true }, ['', '15px', true]],
    ['an unknown density', { hue: 10, density: 'huge', reduceMotion: false }, ['hue-rotate(10deg)', '16.5px', false]],
    ['roomy', { hue: 0, density: 'roomy', reduceMotion: false }, ['', '16.5px', false]],
  ])('applies %s', (_name, appearance, expected) => {
    const root = worn();
    applyAppearance(appearance, root);
    expect(shown(root)).toEqual(expected);
  });

  it('works on the document root by default', () => {
    applyAppearance({ hue: 0, density: 'compact', reduceMotion: true });
    expect(shown(document.documentElement)).toEqual(['', '14px', true]);
    applyAppearance({ hue: 0, density: 'cozy', reduceMotion: false });
    expect(shown(document.documentElement)).toEqual(['', '15px', false]);
  });
});
