// The update prompt's two places in the console frame: the banner in the
// navigation column, above the status card, and the version pill in the
// page's bottom-right corner. Both read the one update state of the page.
import { useEffect, useState } from 'preact/hooks';
import {
  CHECK_EVERY_MS,
  FIRST_CHECK_MS,
  checkByHand,
  checkForUpdates,
  installUpdate,
  readUpdateState,
  subscribeUpdateState,
  type UpdateState,
} from './updateState';
import './update.css';

/** Where the version the user chose to skip is kept across starts. */
export const SKIP_KEY = 'velmora.update.skip';

function useUpdateState(): UpdateState {
  const [state, setState] = useState(readUpdateState);
  useEffect(() => {
    setState(readUpdateState());
    return subscribeUpdateState(setState);
  }, []);
  return state;
}

// Storage that cannot be read or written (disabled, full) must not hide an
// update or break the banner: an unreadable skip is no skip, a lost write is
// only lost for the next start.
function skippedVersion(): string | null {
  try {
    return localStorage.getItem(SKIP_KEY);
  } catch {
    return null;
  }
}

function rememberSkip(version: string): void {
  try {
    localStorage.setItem(SKIP_KEY, version);
  } catch {
    // Dropped: the banner stays hidden for this page all the same.
  }
}

/**
 * The navigation column's update banner. Its mount starts the checks: one
 * shortly after start, then one every six hours.
 */
export function UpdateBanner() {
  const { phase, version, error } = useUpdateState();
  const [later, setLater] = useState(false);

  useEffect(() => {
    const first = setTimeout(() => void checkForUpdates(), FIRST_CHECK_MS);
    const every = setInterval(() => void checkForUpdates(), CHECK_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);

  const offered = phase === 'available' || phase === 'installing';
  if (!offered || later || !version || version === skippedVersion()) return null;
  const installing = phase === 'installing';

  return (
    <section class="update-banner font-data" aria-label="Update">
      <div class="update-banner-line">
        <span>{`update available · v${version}`}</span>
        {installing ? (
          <span class="update-banner-busy">downloading…</span>
        ) : (
          <button type="button" class="update-banner-action" onClick={() => void installUpdate()}>
            update
          </button>
        )}
      </div>
      {!installing && (
        <div class="update-banner-line">
          <button type="button" class="update-banner-quiet" onClick={() => setLater(true)}>
            later
          </button>
          <button
            type="button"
            class="update-banner-quiet"
            onClick={() => {
              rememberSkip(version);
              setLater(true);
            }}
          >
            skip this version
          </button>
        </div>
      )}
      {error && <div class="update-banner-error text-ember">{`update failed · ${error}`}</div>}
    </section>
  );
}

/**
 * The version pill, in the corner over everything, with the program's
 * version once the frame has read it. Unlike the banner it
 * offers every update found, whatever the user said to the banner.
 */
export function VersionPill({ appVersion }: { appVersion: string | null }) {
  const { phase, version, error } = useUpdateState();

  const offered = (phase === 'available' || phase === 'installing') && !!version;
  const installing = phase === 'installing';

  return (
    <div class="version-pill font-data">
      <button
        type="button"
        class="version-pill-check"
        title="Check for updates"
        disabled={phase !== 'idle'}
        onClick={() => void checkByHand()}
      >
        {phase === 'checking' && <span class="version-pill-spinner vc-spin" data-testid="update-spinner" aria-hidden="true" />}
        desktop{appVersion ? ` · v${appVersion}` : ''}
      </button>
      {offered && (
        <>
          <span class="version-pill-separator" aria-hidden="true">
            |
          </span>
          {installing ? (
            <span class="version-pill-busy">Updating…</span>
          ) : (
            <button
              type="button"
              class="version-pill-update"
              title={error ?? `Download and install v${version}`}
              onClick={() => void installUpdate()}
            >
              {`Update to v${version}`}
            </button>
          )}
        </>
      )}
      {error && !installing && (
        <span class="version-pill-error text-ember" title={error}>
          {error}
        </span>
      )}
    </div>
  );
}
