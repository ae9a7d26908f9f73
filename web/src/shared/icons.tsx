import type { JSX } from 'preact';

// The console's line icons: drawn on a 24-unit grid with a 2-unit stroke in
// the current text colour, so each takes the colour of the text around it.

const drawings = {
  send: () => (
    <>
      <path d="M4 12 20 4l-6 16-3-7z" />
      <path d="M11 13l9-9" />
    </>
  ),
  stop: () => <rect x="6" y="6" width="12" height="12" rx="2" />,
  copy: () => (
    <>
      <rect x="9" y="9" width="11" height="11" rx="2" />
      <path d="M15 5H6a2 2 0 0 0-2 2v9" />
    </>
  ),
  check: () => <path d="M5 12.5l4.5 4.5L19 7.5" />,
  regenerate: () => (
    <>
      <path d="M20 12a8 8 0 1 1-2.34-5.66" />
      <path d="M20 4v5h-5" />
    </>
  ),
  plus: () => <path d="M12 5v14M5 12h14" />,
  trash: () => (
    <>
      <path d="M4 7h16" />
      <path d="M9 7V4h6v3" />
      <path d="M6 7l1 13h10l1-13" />
      <path d="M10 11v6M14 11v6" />
    </>
  ),
  pencil: () => (
    <>
      <path d="M4 20l1-4L16 5l3 3L8 19z" />
      <path d="M14 7l3 3" />
    </>
  ),
  wallet: () => (
    <>
      <rect x="3" y="6" width="18" height="13" rx="2" />
      <path d="M6 6l9-3v3" />
      <path d="M16 12.5h2" />
    </>
  ),
  download: () => (
    <>
      <path d="M12 4v11" />
      <path d="M7 10l5 5 5-5" />
      <path d="M5 20h14" />
    </>
  ),
  bolt: () => <path d="M13 3 5 14h6l-1 7 8-11h-6z" />,
  close: () => <path d="M6 6l12 12M18 6 6 18" />,
  user: () => (
    <>
      <circle cx="12" cy="8" r="4" />
      <path d="M4 20c1.5-4 4.5-6 8-6s6.5 2 8 6" />
    </>
  ),
  spinner: () => <path d="M12 3a9 9 0 1 0 9 9" />,
  chat: () => (
    <>
      <path d="M4 5h16v11H10l-4 4v-4H4z" />
      <path d="M8 9h8M8 12.5h5" />
    </>
  ),
  chip: () => (
    <>
      <rect x="6" y="6" width="12" height="12" rx="1.5" />
      <rect x="9.5" y="9.5" width="5" height="5" />
      <path d="M9 3v3M15 3v3M9 18v3M15 18v3M3 9h3M3 15h3M18 9h3M18 15h3" />
    </>
  ),
  network: () => (
    <>
      <circle cx="12" cy="5" r="2.5" />
      <circle cx="5" cy="18" r="2.5" />
      <circle cx="19" cy="18" r="2.5" />
      <path d="M10.8 7.2 6.2 15.8M13.2 7.2l4.6 8.6M7.5 18h9" />
    </>
  ),
  gear: () => (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1" />
      <circle cx="12" cy="12" r="6.5" />
    </>
  ),
} satisfies Record<string, () => JSX.Element>;

export type IconName = keyof typeof drawings;

export const ICON_NAMES = Object.keys(drawings) as IconName[];

export interface IconProps {
  name: IconName;
  /** Width and height in px. */
  size?: number;
  class?: string;
}

/** A line icon; decorative, so the control around it carries the accessible name. */
export function Icon({ name, size = 16, class: className }: IconProps) {
  const Drawing = drawings[name];
  return (
    <svg
      class={className}
      data-icon={name}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <Drawing />
    </svg>
  );
}
