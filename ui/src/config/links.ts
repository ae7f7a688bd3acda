// The community's addresses. They are settings of the build: CMake hands them to the
// interface build as VITE_ZELLWYN_* variables (the demo build points them at loopback).
const env = import.meta.env;

function setting(value: string | undefined, fallback: string): string {
  return value && value.length > 0 ? value.replace(/\/+$/, '') : fallback;
}

export const COMMUNITY_WEB_URL = setting(
  env.VITE_ZELLWYN_COMMUNITY_WEB_URL,
  'https://zellwyn.example',
);
export const FORUM_URL = setting(env.VITE_ZELLWYN_FORUM_URL, 'https://forum.zellwyn.example');
export const WIKI_URL = setting(env.VITE_ZELLWYN_WIKI_URL, 'https://wiki.zellwyn.example');
export const DISCORD_URL = setting(env.VITE_ZELLWYN_DISCORD_URL, 'https://discord.gg/zellwyn');
export const TEAMSPEAK_HOST = setting(env.VITE_ZELLWYN_TEAMSPEAK_HOST, 'ts.zellwyn.example');

/** A page of the community's web site, by its path ("/tos"). */
export function webPage(path: string): string {
  return `${COMMUNITY_WEB_URL}${path}`;
}
