import { defineConfig } from 'vitest/config';

// The real-window tests: Node drives the launcher's window through WebKitWebDriver.
// CTest runs one file per test; each file starts its own display and launcher.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['window/**/*.window.test.ts'],
    testTimeout: 120_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    setupFiles: ['window/setup.ts'],
  },
});
