import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';

/** The frame every card of the Settings page shares: a title, an optional subtitle, the body. */
export function SettingsCard(props: { title: string; subtitle?: ComponentChildren; children: ComponentChildren }) {
  const id = useId();
  return (
    <section class="settings-card" aria-labelledby={id}>
      <header class="settings-card-head">
        <h2 id={id} class="settings-card-title font-data">
          {props.title}
        </h2>
        {props.subtitle != null && <p class="settings-card-subtitle font-data text-dim">{props.subtitle}</p>}
      </header>
      <div class="settings-card-body">{props.children}</div>
    </section>
  );
}

/** A one-line failure, in full on hover, read out when it appears. */
export function ErrorLine({ text }: { text: string }) {
  return (
    <p class="settings-error text-ember" role="alert" title={text}>
      {text}
    </p>
  );
}
