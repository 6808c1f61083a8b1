// The page is served by seix serve from the program itself: relative asset
// names, no inline module preload polyfill fetched at run time.
import { defineConfig } from 'vite';

export default defineConfig({
  base: './',
  build: { outDir: 'dist', emptyOutDir: true, modulePreload: false, sourcemap: false, assetsInlineLimit: 0 },
});
