import { useAppNotifications } from './notifications';

/** The main window's frame. Views, sidebar and palette mount here as they are built. */
export function App() {
  useAppNotifications();
  return <div data-testid="app-root" />;
}
