import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';

const fontsource = fileURLToPath(new URL('./node_modules/@fontsource', import.meta.url));

// Build-time settings: the program's build passes its CMake values in a JSON
// file; a bare `vite build` or a Vitest run uses the shipped defaults.
const settingsFile = process.env.VELMORA_WEB_BUILD_SETTINGS;
const settings = {
  VELMORA_CHAT_URL: 'https://chat.velmora.ai',
  VELMORA_DEFAULT_GATEWAY_URL: 'https://gateway.velmora.ai',
  ...(settingsFile ? JSON.parse(readFileSync(settingsFile, 'utf8')) : {}),
};

// The native side embeds exactly five files: the page, one script module, one
// stylesheet and the two Martian Mono weights. Everything below keeps the
// bundle to that closed set.
export default defineConfig({
  base: '/',
  define: {
    __VELMORA_CHAT_URL__: JSON.stringify(settings.VELMORA_CHAT_URL),
    __VELMORA_DEFAULT_GATEWAY_URL__: JSON.stringify(settings.VELMORA_DEFAULT_GATEWAY_URL),
  },
  resolve: { alias: { '@fontsource': fontsource } },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: 'es2022',
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? info.name ?? '';
          if (name.includes('martian-mono-latin-400')) return 'assets/martian-mono-regular-[hash][extname]';
          if (name.includes('martian-mono-latin-700')) return 'assets/martian-mono-bold-[hash][extname]';
          return 'assets/index-[hash][extname]';
        },
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{ts,tsx}'],
    setupFiles: ['test/support/settleFrames.ts'],
    // The console tests mount every pillar; on a machine busy with the rest of
    // the suite that can take longer than Vitest's 5 s default.
    testTimeout: 30_000,
  },
});
