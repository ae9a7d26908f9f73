import { act, fireEvent } from '@testing-library/preact';

/**
 * Two clicks on `target` inside one act(): the second lands before the view
 * has redrawn, as a quick double click does.
 */
export async function clickTwiceBeforeRedraw(target: HTMLElement): Promise<void> {
  await act(async () => {
    fireEvent.click(target);
    fireEvent.click(target);
  });
}
