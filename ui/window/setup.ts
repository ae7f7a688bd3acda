// Nothing a window test started outlives its file, whether its tests passed or not.
import { afterAll } from 'vitest';
import { stopAll } from './harness';

afterAll(stopAll);
