const tibi = await Assets.load({ src: "TIBI/TIBI_sheet.json", data: { cachePrefix: "TIBI_sheet/" } });
