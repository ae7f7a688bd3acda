/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_ZELLWYN_COMMUNITY_WEB_URL?: string;
  readonly VITE_ZELLWYN_FORUM_URL?: string;
  readonly VITE_ZELLWYN_WIKI_URL?: string;
  readonly VITE_ZELLWYN_DISCORD_URL?: string;
  readonly VITE_ZELLWYN_TEAMSPEAK_HOST?: string;
}
