// The page's message library, exposed as window.i18next.
import i18next from 'i18next';

window.i18next = i18next;
