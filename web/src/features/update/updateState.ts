import { checkForUpdate, downloadAndInstallUpdate, restartApp, type Update } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { Listeners } from '../../shared/snapshot';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'installing';

/** What the banner and the pill both show. */
export interface UpdateState {
  phase: UpdatePhase;
  /** The offered version, once an update has been found. */
  version: string | null;
  /** Why the last installation failed. */
  error: string | null;
}

export const FIRST_CHECK_MS = 3_000;
export const CHECK_EVERY_MS = 21_600_000;

const INITIAL: UpdateState = { phase: 'idle', version: null, error: null };

let state: UpdateState = INITIAL;
/** The shell holds the offered update; this is our handle on it, replaced by each finding. */
let pending: Update | null = null;
const subscribers = new Listeners<UpdateState>('update state listener');

function merge(patch: Partial<UpdateState>): void {
  state = { ...state, ...patch };
  subscribers.notify(state);
}

export function readUpdateState(): UpdateState {
  return state;
}

/** Calls `notify` with every later state; returns the way to stop. */
export function subscribeUpdateState(notify: (state: UpdateState) => void): () => void {
  const remove = subscribers.add(notify);
  return () => void remove();
}

/**
 * Asks the shell's updater once. Timer checks run whatever the phase: the
 * last answer wins, so a finding during an installation shows as available.
 * An unreachable update host reads as "nothing new", silently.
 */
export async function checkForUpdates(): Promise<void> {
  let found: Update | null;
  try {
    found = await checkForUpdate();
  } catch {
    found = null;
  }
  if (found) {
    pending = found;
    merge({ phase: 'available', version: found.version, error: null });
  } else if (state.phase === 'checking') {
    merge({ phase: 'idle' });
  }
}

/** The pill's button: only from idle, and back to idle unless something was found. */
export async function checkByHand(): Promise<void> {
  if (state.phase !== 'idle') return;
  merge({ phase: 'checking', error: null });
  await checkForUpdates();
  // Read afresh: the state may have moved on while the check ran.
  if (readUpdateState().phase === 'checking') merge({ phase: 'idle' });
}

/**
 * Downloads, verifies and installs the offered update, then restarts into it.
 * Where the installer ends the program itself, the restart is never reached.
 * A failure offers the same update again, with its reason.
 */
export async function installUpdate(): Promise<void> {
  const update = pending;
  if (!update || state.phase !== 'available') return;
  merge({ phase: 'installing', error: null });
  try {
    // The progress messages are not shown: the banner only says "downloading…".
    await downloadAndInstallUpdate(update.rid, () => {});
    await restartApp();
  } catch (e) {
    merge({ phase: 'available', error: errorText.general(e) });
  }
}

/** Back to the state of a fresh page (tests). */
export function resetUpdateState(): void {
  state = INITIAL;
  pending = null;
  subscribers.clear();
}
