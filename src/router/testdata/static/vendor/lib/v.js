/* vendor lib */ var v=1;
