import { Route, Routes } from 'react-router';
import { DashboardPage } from '../pages/DashboardPage';
import { DeveloperPage } from '../pages/DeveloperPage';
import { DownloadsPage } from '../pages/DownloadsPage';
import { NewsPage } from '../pages/NewsPage';
import { PlayPage } from '../pages/PlayPage';
import { ServerPage } from '../pages/ServerPage';
import { SettingsPage } from '../pages/SettingsPage';

// No guards and no catch-all: a path outside the table shows no page.
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<DashboardPage />} />
      <Route path="/news" element={<NewsPage />} />
      <Route path="/downloads" element={<DownloadsPage />} />
      <Route path="/settings" element={<SettingsPage />} />
      <Route path="/developer" element={<DeveloperPage />} />
      <Route path="/server" element={<ServerPage />} />
      <Route path="/play" element={<PlayPage />} />
    </Routes>
  );
}
