import { PagePlaceholder } from './PagePlaceholder';

export function SettingsPage() {
  return <PagePlaceholder title="Optionen" />;
}
