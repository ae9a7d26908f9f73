import { accountPairBrowserPoll, accountPairBrowserStart, accountPairOpenBrowser } from '../../bridge/commands';
import { sleep } from '../../shared/time';
import {
  PAIR_EXPIRED,
  PAIR_MAX_FAILURES,
  PAIR_POLL_MS,
  PAIR_ROUNDS,
  PAIR_TIMED_OUT,
  PAIR_UNKNOWN_FROM_ROUND,
} from './rules';

/**
 * Pairs through the browser: a code from the chat service, its page opened in
 * the system browser, then polls until the user has confirmed it there. Ends
 * quietly when `alive()` turns false (the card is gone); rejects with the
 * text to show otherwise. `onClaimed` reads the status again.
 */
export async function pairViaBrowser(chatBaseUrl: string, alive: () => boolean, onClaimed: () => Promise<void>) {
  const { code, pairUrl } = await accountPairBrowserStart(chatBaseUrl);
  if (!alive()) return;
  await accountPairOpenBrowser(pairUrl);
  let failures = 0;
  for (let round = 0; round < PAIR_ROUNDS; round++) {
    await sleep(PAIR_POLL_MS);
    if (!alive()) return;
    let status: string;
    try {
      ({ status } = await accountPairBrowserPoll(chatBaseUrl, code));
    } catch (e) {
      // A network hiccup is no reason to give up a code the user may be confirming.
      failures += 1;
      if (failures >= PAIR_MAX_FAILURES) throw e;
      continue;
    }
    if (!alive()) return;
    failures = 0;
    if (status === 'claimed') return onClaimed();
    // The service may not know a fresh code yet; later, "unknown" means it expired.
    if (status === 'unknown' && round >= PAIR_UNKNOWN_FROM_ROUND) throw PAIR_EXPIRED;
  }
  throw PAIR_TIMED_OUT;
}
