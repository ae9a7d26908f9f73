import type { IconName } from '../shared/icons';

// The four pillars of the console, in the order of their number keys.

export type PillarId = 'chat' | 'node' | 'network' | 'settings';

export interface Pillar {
  id: PillarId;
  label: string;
  description: string;
  glyph: IconName;
}

export const PILLARS: readonly Pillar[] = [
  { id: 'chat', label: 'Chat', description: 'talk to network models', glyph: 'chat' },
  { id: 'node', label: 'Node', description: 'run a node, earn VELM', glyph: 'chip' },
  { id: 'network', label: 'Network', description: 'jobs, peers, settlement', glyph: 'network' },
  { id: 'settings', label: 'Settings', description: 'account, wallet, preferences', glyph: 'gear' },
];

/** Every start opens on the chat pillar; the choice is never stored. */
export const FIRST_PILLAR: PillarId = 'chat';

type KeyPress = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'defaultPrevented'>;

// Inputs whose keys do not type text: a digit pressed on them can switch.
const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'color', 'file', 'image']);

/** Whether a key pressed while `element` has the focus is typed into it. */
export function takesTyping(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(element.type);
  if (element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) return true;
  return element instanceof HTMLElement && element.isContentEditable;
}

/**
 * The pillar a key press switches to, or null when it is not a switch: a view
 * already handled it, a modifier other than Shift is held, the focus takes
 * typing, or the key is not 1 to 4 (Shift with a digit gives a symbol).
 */
export function pillarForKey(event: KeyPress, focused: Element | null): Pillar | null {
  if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return null;
  if (takesTyping(focused)) return null;
  const n = Number.parseInt(event.key, 10);
  return n >= 1 && n <= PILLARS.length ? PILLARS[n - 1] : null;
}
