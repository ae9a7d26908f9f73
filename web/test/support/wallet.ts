import { pageWallet } from '../../src/funding/wallet';
import { WALLET } from '../../../tests/support/console-records.mjs';

/**
 * Settles the page's wallet on `address`, as a status read naming it would.
 * Call it before installing the fake native side: the read of the figures
 * that settling starts then goes nowhere, and the test scripts its own.
 */
export function settlePageWallet(address: string = WALLET): void {
  pageWallet.note(address);
}
