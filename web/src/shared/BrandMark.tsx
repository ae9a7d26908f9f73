// The Velmora mark: a ring of ten points around two five-point figures, with
// spokes tying each inner point to the ring and to the middle figure. Drawn in
// the current text colour on a 100-unit box centred on the origin.

type Point = readonly [x: number, y: number];

/** Two decimals, and never "-0.00": cos(-90°) is a hair below zero. */
const fixed = (v: number): string => (Math.round(v * 100) / 100 + 0).toFixed(2);

function ring(count: number, radius: number, startDeg: number, stepDeg: number): Point[] {
  return Array.from({ length: count }, (_, k) => {
    const a = ((startDeg + k * stepDeg) * Math.PI) / 180;
    return [radius * Math.cos(a), radius * Math.sin(a)] as const;
  });
}

const points = (ps: Point[]) => ps.map(([x, y]) => `${fixed(x)},${fixed(y)}`).join(' ');

const outer = ring(10, 46, -90, 36);
const inner = ring(5, 22, -90, 72);
const middle = ring(5, 32, -54, 72);
const spokes: [Point, Point][] = inner.flatMap((p, k) => [
  [p, outer[2 * k]] as [Point, Point],
  [middle[k], outer[2 * k + 1]] as [Point, Point],
  [p, middle[k]] as [Point, Point],
]);

export interface BrandMarkProps {
  /** Width and height in px. */
  size?: number;
  class?: string;
}

export function BrandMark({ size = 48, class: className }: BrandMarkProps) {
  return (
    <svg
      class={className}
      width={size}
      height={size}
      viewBox="-50 -50 100 100"
      fill="none"
      stroke="currentColor"
      stroke-width="2.5"
      stroke-linejoin="round"
      role="img"
      aria-label="Velmora"
    >
      <polygon points={points(outer)} />
      <polygon points={points(inner)} />
      <polygon points={points(middle)} />
      {spokes.map(([from, to], i) => (
        <line key={i} x1={fixed(from[0])} y1={fixed(from[1])} x2={fixed(to[0])} y2={fixed(to[1])} />
      ))}
    </svg>
  );
}
