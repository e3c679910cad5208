// CSS-module class maps that views outside the kit style themselves with.
import appLayout from './styles/app-layout.module.css';
import modal from './styles/modal.module.css';
import mutedControl from './styles/muted-control.module.css';
import popover from './styles/popover.module.css';
import surfaces from './styles/surfaces.module.css';
import tree from './styles/tree.module.css';
import viewChrome from './styles/view-chrome.module.css';

export const viewChromeClasses = viewChrome;
export const popoverClasses = popover;
export const appLayoutClasses = appLayout;
export const modalClasses = modal;
export const treeClasses = tree;
export const mutedControlClasses = mutedControl;
export const surfaceClasses = surfaces;
