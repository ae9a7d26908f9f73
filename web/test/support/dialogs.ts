/**
 * The test DOM has `<dialog>` without its modal methods. These stand in for
 * them: a dialog shown modal carries `open` as in a browser, and `modal()`
 * lists the dialogs a browser would hold in its top layer, the page behind
 * them inert. Whether Tab really stays inside is for the Chromium tests.
 */
export function installModalDialogs() {
  const proto = HTMLDialogElement.prototype as Partial<Pick<HTMLDialogElement, 'showModal' | 'close'>>;
  const saved = { showModal: proto.showModal, close: proto.close };
  const shown = new Set<HTMLDialogElement>();
  proto.showModal = function (this: HTMLDialogElement) {
    if (this.open) throw new DOMException('The dialog is already open.', 'InvalidStateError');
    this.setAttribute('open', '');
    shown.add(this);
  };
  proto.close = function (this: HTMLDialogElement) {
    if (!this.open) return;
    this.removeAttribute('open');
    shown.delete(this);
    // A browser fires it from a task of its own, not inside the call.
    queueMicrotask(() => this.dispatchEvent(new Event('close')));
  };
  return {
    modal: () => [...shown].filter((dialog) => dialog.isConnected && dialog.open),
    uninstall() {
      proto.showModal = saved.showModal;
      proto.close = saved.close;
    },
  };
}
