import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The program embeds dist/ as a fixed set of files served under a strict content
// security policy: one page, one script, one style sheet and the images, each a file
// of its own. So nothing is inlined, split or preloaded by an injected script.
// Each build folder passes its own output and cache folders, so two builds never share
// one: Vite keeps its lock on a running build in the cache folder, and a second build of
// the same checkout that found it there would refuse to start.
const outDir = process.env.ZELLWYN_UI_OUT_DIR || 'dist';
const cacheDir = process.env.ZELLWYN_UI_CACHE_DIR || 'node_modules/.vite';

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  cacheDir,
  publicDir: false,
  build: {
    outDir,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: 'es2022',
  },
  server: {
    port: 1420,
    strictPort: true,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // Rendering the whole frame in jsdom can take seconds on a loaded two-core machine.
    testTimeout: 20_000,
  },
});
