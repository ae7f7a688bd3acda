import { Route, Routes } from 'react-router';
import { PAGES } from './pages';

// No guards and no catch-all: a path outside the table shows no page.
export function AppRoutes() {
  return (
    <Routes>
      {PAGES.map(({ path, Page }) => (
        <Route key={path} path={path} element={<Page />} />
      ))}
    </Routes>
  );
}
