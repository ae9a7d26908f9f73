// What a user does on the console's page, as scripts run through the probe:
// clicks on enabled elements, text typed into the chat composer, text read.
import { waitFor } from '../support/harness.mjs';

const quoted = (value) => JSON.stringify(value);

/** Clicks the first element matching `selector` once it is there and enabled. */
export async function click(app, selector, { timeout = 30000 } = {}) {
  await waitFor(() => app.eval(`
    const element = document.querySelector(${quoted(selector)});
    if (!element || element.disabled) return false;
    element.click();
    return true;`), { what: `${selector} to be clickable`, timeout });
}

/** The text of every element matching `selector`, joined by new lines. */
export function textOf(app, selector) {
  return app.eval(`return [...document.querySelectorAll(${quoted(selector)})].map((e) => e.textContent).join('\\n');`);
}

/** Types `text` into the chat composer as input events would, then presses Send. */
export async function sendMessage(app, text, { timeout = 30000 } = {}) {
  await waitFor(() => app.eval(`
    const field = document.querySelector('textarea[aria-label="Message"]');
    if (!field || field.disabled) return false;
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, ${quoted(text)});
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`), { what: 'the composer to take text', timeout });
  await click(app, 'button[aria-label="Send"]', { timeout });
}

/** Clicks the first enabled button whose text, trimmed, is `label` (inside `within`, a selector). */
export async function clickButton(app, label, { within = 'body', timeout = 30000 } = {}) {
  await waitFor(() => app.eval(`
    const scope = document.querySelector(${quoted(within)});
    const button = scope && [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === ${quoted(label)});
    if (!button || button.disabled) return false;
    button.click();
    return true;`), { what: `the button "${label}"`, timeout });
}
